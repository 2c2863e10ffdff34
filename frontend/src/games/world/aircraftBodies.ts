// The aircraft ids and the collision body of each aircraft: 23 spheres in a
// fixed order (7 on the fuselage, then per side 6 on the wing and 2 on the
// tail plane, left side first). Collision tests report the first hit in this
// order.
//
// Pose convention: heading 0 flies toward −z and grows toward +x (a right
// turn); positive pitch raises the nose; positive bank raises the right wing.
// Body frame: x to the right wing, y up, z toward the tail.

export type AircraftId = "twinProp" | "helicopter" | "jetliner" | "fighter" | "seaplane";

export const aircraftIds: readonly AircraftId[] = ["twinProp", "helicopter", "jetliner", "fighter", "seaplane"];

export interface FlightPose {
  x: number;
  y: number;
  z: number;
  heading: number;
  pitch: number;
  bank: number;
}

export interface CollisionSphere {
  x: number;
  y: number;
  z: number;
  radius: number;
}

export interface AircraftCollisionBody {
  halfSpan: number;
  noseLength: number;
  tailLength: number;
  bellyDepth: number;
  topHeight: number;
}

export const aircraftCollisionBodies: Readonly<Record<AircraftId, AircraftCollisionBody>> = {
  twinProp: { halfSpan: 8.5, noseLength: 7.2, tailLength: 6.8, bellyDepth: 1.45, topHeight: 1.7 },
  helicopter: { halfSpan: 6.6, noseLength: 3.8, tailLength: 7.1, bellyDepth: 1.7, topHeight: 2.9 },
  jetliner: { halfSpan: 9.9, noseLength: 10.4, tailLength: 10.2, bellyDepth: 1.55, topHeight: 1.7 },
  fighter: { halfSpan: 6.1, noseLength: 9.1, tailLength: 7.3, bellyDepth: 1.25, topHeight: 1.5 },
  seaplane: { halfSpan: 7.8, noseLength: 6.8, tailLength: 6.4, bellyDepth: 2.1, topHeight: 1.65 },
};

/** The collision spheres of a body in its own frame, in the fixed order. */
export function bodyCollisionSpheres(body: AircraftCollisionBody): CollisionSphere[] {
  const { halfSpan: S, noseLength: N, tailLength: T, bellyDepth: B, topHeight: H } = body;
  const spheres: CollisionSphere[] = [
    { x: 0, y: 0, z: 0, radius: 1.15 },
    { x: 0, y: -B, z: -0.2, radius: 0.72 },
    { x: 0, y: H, z: 0, radius: 0.62 },
    { x: 0, y: 0, z: -N, radius: 0.82 },
    { x: 0, y: 0.08, z: -0.58 * N, radius: 1.02 },
    { x: 0, y: 0.1, z: 0.52 * T, radius: 0.88 },
    { x: 0, y: 0.1, z: T, radius: 0.72 },
  ];
  for (const s of [-1, 1]) {
    for (const f of [0.34, 0.68, 1]) {
      for (const z of [-0.58, 0.52]) {
        spheres.push({ x: s * S * f, y: f === 0.34 ? -0.2 : 0, z, radius: f === 1 ? 0.7 : 0.86 });
      }
    }
    spheres.push({ x: s * 0.34 * S, y: 0.2, z: 0.76 * T, radius: 0.66 });
    spheres.push({ x: s * 0.5 * S, y: 0.2, z: 0.82 * T, radius: 0.62 });
  }
  return spheres;
}

const localSpheres = new Map<AircraftId, CollisionSphere[]>();

/** The aircraft's collision spheres in its body frame, in the fixed order (shared; do not change). */
export function localSpheresOf(aircraftId: AircraftId): readonly CollisionSphere[] {
  let spheres = localSpheres.get(aircraftId);
  if (!spheres) {
    const body = aircraftCollisionBodies[aircraftId];
    if (!body) throw new Error(`未知的飞机：${String(aircraftId)}`);
    spheres = bodyCollisionSpheres(body);
    localSpheres.set(aircraftId, spheres);
  }
  return spheres;
}

export interface PoseAxes {
  right: [number, number, number];
  up: [number, number, number];
  forward: [number, number, number];
}

export function poseAxes(pose: Pick<FlightPose, "heading" | "pitch" | "bank">): PoseAxes {
  return poseAxesInto(pose.heading, pose.pitch, pose.bank, { forward: [0, 0, 0], right: [0, 0, 0], up: [0, 0, 0] });
}

/** `poseAxes` written into `out` (no new arrays: the collision sweep asks for every sub-step). */
export function poseAxesInto(heading: number, pitch: number, bank: number, out: PoseAxes): PoseAxes {
  const sh = Math.sin(heading);
  const ch = Math.cos(heading);
  const sp = Math.sin(pitch);
  const cp = Math.cos(pitch);
  const sb = Math.sin(bank);
  const cb = Math.cos(bank);
  const { forward, right, up } = out;
  forward[0] = sh * cp;
  forward[1] = sp;
  forward[2] = -ch * cp;
  right[0] = ch * cb - sh * sp * sb;
  right[1] = cp * sb;
  right[2] = sh * cb + ch * sp * sb;
  up[0] = -ch * sb - sh * sp * cb;
  up[1] = cp * cb;
  up[2] = -sh * sb + ch * sp * cb;
  return out;
}

/** A body-frame point in world coordinates: position + right·x + up·y − forward·z. */
export function bodyToWorld(point: { x: number; y: number; z: number }, pose: FlightPose, axes: PoseAxes = poseAxes(pose)): { x: number; y: number; z: number } {
  const { right, up, forward } = axes;
  return {
    x: pose.x + right[0] * point.x + up[0] * point.y - forward[0] * point.z,
    y: pose.y + right[1] * point.x + up[1] * point.y - forward[1] * point.z,
    z: pose.z + right[2] * point.x + up[2] * point.y - forward[2] * point.z,
  };
}

/** The 23 collision spheres of an aircraft at a pose, in world coordinates and the fixed order. */
export function aircraftCollisionSpheres(pose: FlightPose, aircraftId: AircraftId): CollisionSphere[] {
  const { right, up, forward } = poseAxes(pose);
  return localSpheresOf(aircraftId).map((s) => ({
    x: pose.x + right[0] * s.x + up[0] * s.y - forward[0] * s.z,
    y: pose.y + right[1] * s.x + up[1] * s.y - forward[1] * s.z,
    z: pose.z + right[2] * s.x + up[2] * s.y - forward[2] * s.z,
    radius: s.radius,
  }));
}
