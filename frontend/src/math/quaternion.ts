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

export const quatLength = (q: Quat): number => Math.sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);

/**
 * `q` scaled to unit length. A quaternion without a finite, non-zero length
 * names no rotation and gives `degenerate`: the identity unless the caller
 * keeps such a value as it came.
 */
export function normalizeQuat(q: Quat, degenerate: Quat = identityQuat): Quat {
  const length = quatLength(q);
  if (!(length > 0) || !Number.isFinite(length)) return degenerate;
  return { w: q.w / length, x: q.x / length, y: q.y / length, z: q.z / length };
}

/** Rotation of `radians` about the unit vector `axis`. */
export function quatFromAxisAngle(axis: Vec3, radians: number): Quat {
  const half = radians / 2;
  const s = Math.sin(half);
  return { w: Math.cos(half), x: axis.x * s, y: axis.y * s, z: axis.z * s };
}

/** `v` rotated by the unit quaternion `q` (v + w·t + q×t with t = 2·q×v: q·v·q* without the products). */
export function rotateVec3(q: Quat, v: Vec3): Vec3 {
  const tx = 2 * (q.y * v.z - q.z * v.y);
  const ty = 2 * (q.z * v.x - q.x * v.z);
  const tz = 2 * (q.x * v.y - q.y * v.x);
  return {
    x: v.x + q.w * tx + (q.y * tz - q.z * ty),
    y: v.y + q.w * ty + (q.z * tx - q.x * tz),
    z: v.z + q.w * tz + (q.x * ty - q.y * tx),
  };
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
