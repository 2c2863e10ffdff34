// Unit quaternions (w, x, y, z) for head and chest orientation.
import type { Vec3 } from "./vector";

export interface Quat {
  readonly w: number;
  readonly x: number;
  readonly y: number;
  readonly z: number;
}

export const identityQuat: Quat = Object.freeze({ w: 1, x: 0, y: 0, z: 0 });

/** Hamilton product a·b (b applied first, then a). */
export function multiplyQuat(a: Quat, b: Quat): Quat {
  return {
    w: a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    x: a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
    y: a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
    z: a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
  };
}

export const conjugateQuat = (q: Quat): Quat => ({ w: q.w, x: -q.x, y: -q.y, z: -q.z });

/** `q` scaled to unit length; a zero quaternion gives the identity. */
export function normalizeQuat(q: Quat): Quat {
  const length = Math.hypot(q.w, q.x, q.y, q.z);
  if (!(length > 0) || !Number.isFinite(length)) return identityQuat;
  return { w: q.w / length, x: q.x / length, y: q.y / length, z: q.z / length };
}

/** Rotation of `radians` about the unit vector `axis`. */
export function quatFromAxisAngle(axis: Vec3, radians: number): Quat {
  const half = radians / 2;
  const s = Math.sin(half);
  return { w: Math.cos(half), x: axis.x * s, y: axis.y * s, z: axis.z * s };
}

/** `v` rotated by the unit quaternion `q`. */
export function rotateVec3(q: Quat, v: Vec3): Vec3 {
  const p = multiplyQuat(multiplyQuat(q, { w: 0, x: v.x, y: v.y, z: v.z }), conjugateQuat(q));
  return { x: p.x, y: p.y, z: p.z };
}

/** Angle between two orientations, radians, 0–π. */
export function quatAngle(a: Quat, b: Quat): number {
  const d = Math.abs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
  return 2 * Math.acos(Math.min(1, d));
}

/** Spherical interpolation along the shorter arc. */
export function slerpQuat(a: Quat, b: Quat, t: number): Quat {
  let cos = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  let end = b;
  if (cos < 0) {
    cos = -cos;
    end = { w: -b.w, x: -b.x, y: -b.y, z: -b.z };
  }
  if (cos > 0.9995) {
    return normalizeQuat({
      w: a.w + (end.w - a.w) * t,
      x: a.x + (end.x - a.x) * t,
      y: a.y + (end.y - a.y) * t,
      z: a.z + (end.z - a.z) * t,
    });
  }
  const angle = Math.acos(cos);
  const sin = Math.sin(angle);
  const wa = Math.sin((1 - t) * angle) / sin;
  const wb = Math.sin(t * angle) / sin;
  return { w: a.w * wa + end.w * wb, x: a.x * wa + end.x * wb, y: a.y * wa + end.y * wb, z: a.z * wa + end.z * wb };
}
