// The roller-coaster treasure hunt's pure rules and the track they rest on:
// the three ride modes, head-to-view mapping, route progress, score, where
// the treasures float, the track's control points and curve, its local frame
// at any progress (with the extreme mode's two barrel rolls), the frame time
// that counts and the direction hint. Nothing here is random or keeps state.
//
// World frame: metres, y up; an object's forward is its local −z. Head and
// view angles are degrees, track roll radians.
import { CatmullRomCurve3, Quaternion, Vector3 } from "three";
import { clamp } from "../../math";

export type CoasterModeId = "sightseeing" | "adventure" | "extreme";

export interface CoasterRideMode {
  id: CoasterModeId;
  label: string;
  description: string;
  routeDurationSeconds: number;
  treasureCount: number;
  dwellMs: number;
  routeLabel: string;
}

/** The modes, in the order of the setup screen's buttons. */
export const coasterModes: Readonly<Record<CoasterModeId, CoasterRideMode>> = Object.freeze({
  sightseeing: { id: "sightseeing", label: "观景寻宝", description: "平缓前进，慢慢转头找宝物。", routeDurationSeconds: 104, treasureCount: 8, dwellMs: 760, routeLabel: "松林观景线" },
  adventure: { id: "adventure", label: "探险寻宝", description: "更多弯道和起伏，宝物藏得更远。", routeDurationSeconds: 86, treasureCount: 12, dwellMs: 920, routeLabel: "峡谷探险线" },
  extreme: { id: "extreme", label: "极限过山车", description: "倒转、回环、垂直俯冲与高速转圈。", routeDurationSeconds: 72, treasureCount: 16, dwellMs: 980, routeLabel: "天际极限线" },
});

export const coasterModeIds: readonly CoasterModeId[] = ["sightseeing", "adventure", "extreme"];

export type CoasterTreasureKind = "golden" | "crystal";

export interface CoasterTreasureSpot {
  id: string;
  kind: CoasterTreasureKind;
  /** Fraction of the track length (0 to 1) at which it is anchored. */
  progress: number;
  /** −1 left of the track, +1 right. */
  side: -1 | 1;
  /** Metres above the track along its normal. */
  height: number;
  /** Metres; the scene derives the sideways and forward offsets from it. */
  distance: number;
  /** Phase of its bob, spin and pulse (radians). */
  spinOffset: number;
}

export type Vec3Tuple = [number, number, number];

export interface CoasterTrackFrame {
  point: Vector3;
  tangent: Vector3;
  /** To the right of travel. */
  side: Vector3;
  /** Away from the running surface. */
  normal: Vector3;
}

export interface LookAngles {
  yaw: number;
  pitch: number;
}

/** Head angles (degrees) to the view's look angles; roll and the comfort range play no part. */
export function coasterLookAngles(filteredAngles: { yaw: number; pitch: number }): LookAngles {
  return { yaw: clamp(filteredAngles.yaw * 2.925, -117, 117), pitch: clamp(filteredAngles.pitch * 2.405, -69, 69) };
}

/** Share of the lap done after `activeMs` of ride time, 0 to 1. */
export function coasterRouteProgress(activeMs: number, modeId: CoasterModeId): number {
  return clamp(Math.max(0, activeMs) / (coasterModes[modeId].routeDurationSeconds * 1000), 0, 1);
}

export interface CoasterScoreInput {
  collected: number;
  total: number;
  mode: CoasterModeId;
  goldenCollected?: number;
  comboBonus?: number;
}

const modeBonus: Readonly<Record<CoasterModeId, number>> = { sightseeing: 0, adventure: 25, extreme: 55 };

export function coasterScore({ collected, total, mode, goldenCollected = 0, comboBonus = 0 }: CoasterScoreInput): number {
  const completion = total > 0 && collected / total === 1 ? 300 : 0;
  return Math.round(100 * collected + completion + modeBonus[mode] * collected + 90 * goldenCollected + comboBonus);
}

const layoutProgress: Readonly<Record<CoasterModeId, readonly number[]>> = {
  sightseeing: [0.09, 0.2, 0.31, 0.43, 0.55, 0.67, 0.79, 0.9],
  adventure: [0.07, 0.14, 0.22, 0.3, 0.38, 0.46, 0.54, 0.62, 0.7, 0.78, 0.86, 0.94],
  extreme: [0.045, 0.1, 0.155, 0.21, 0.27, 0.335, 0.4, 0.465, 0.53, 0.6, 0.67, 0.735, 0.8, 0.86, 0.91, 0.96],
};

const layoutShape: Readonly<Record<CoasterModeId, (n: number) => { height: number; distance: number }>> = {
  sightseeing: (n) => ({ height: 2.5 + 0.55 * (n % 3), distance: 20 + 8 * (n % 3) }),
  adventure: (n) => ({ height: 2.8 + 0.62 * (n % 4), distance: 28 + 9 * (n % 4) }),
  extreme: (n) => ({ height: 3.2 + 0.72 * (n % 5), distance: 36 + 10 * (n % 5) }),
};

/** Where the mode's treasures float, in route order. */
export function coasterTreasureLayout(modeId: CoasterModeId): CoasterTreasureSpot[] {
  return layoutProgress[modeId].map((progress, n) => ({
    id: `${modeId}-${n + 1}`,
    kind: n % 5 === 3 ? "golden" : "crystal",
    progress,
    side: n % 2 === 0 ? -1 : 1,
    ...layoutShape[modeId](n),
    spinOffset: 0.78 * n,
  }));
}

const groundPlan: readonly [number, number, number, number][] = [
  // x, z, y sightseeing, y adventure
  [0, 14, 14, 14],
  [46, -18, 16, 19],
  [88, -74, 20, 29],
  [63, -138, 24, 39],
  [4, -171, 23, 33],
  [-54, -146, 19, 22],
  [-76, -78, 15, 16],
  [-54, -12, 13, 13],
];

const extremeLeadIn: readonly Vec3Tuple[] = [
  [0, 14, 38],
  [0, 15, 16],
  [0, 18, -12],
  [0, 22, -33],
  [0, 24, -48],
  [0, 24, -58],
];

const extremeAfterLoop: readonly Vec3Tuple[] = [
  [0, 28, -98], [-8, 34, -116], [-20, 49, -135], [-33, 66, -151], [-42, 73, -165], [-47, 67, -178], [-44, 49, -190], [-36, 31, -199],
  [-18, 18, -214], [10, 20, -222], [39, 31, -207], [58, 42, -177], [61, 32, -138], [50, 21, -98], [28, 16, -57], [12, 14, -22],
  [3, 14, 8], [-12, 14, 30], [-20, 14, 52], [-18, 14, 66], [-10, 14, 74], [0, 14, 76], [8, 14, 70], [10, 14, 60],
  [8, 14, 53], [6, 14, 50], [4, 14, 47], [3, 14, 45], [2, 14, 42],
];

/** Centre of the extreme track's vertical loop, and its radius. */
export const extremeLoopCentre: Vec3Tuple = [0, 45, -66];
export const extremeLoopRadius = 21;

/** The control points of the mode's closed track. */
export function coasterTrackPoints(modeId: CoasterModeId): Vector3[] {
  if (modeId !== "extreme") {
    const high = modeId === "adventure" ? 3 : 2;
    return groundPlan.map((p) => new Vector3(p[0], p[high], p[1]));
  }
  const loop: Vector3[] = [];
  for (let k = 0; k <= 32; k++) {
    const a = (k / 32) * 2 * Math.PI;
    loop.push(new Vector3(0, 45 - 21 * Math.cos(a), -66 - 21 * Math.sin(a)));
  }
  return [...extremeLeadIn.map((p) => new Vector3(...p)), ...loop, ...extremeAfterLoop.map((p) => new Vector3(...p))];
}

/** The closed centripetal Catmull-Rom track through the mode's points (arc-length lookups by progress). */
export function coasterTrackCurve(modeId: CoasterModeId): CatmullRomCurve3 {
  return new CatmullRomCurve3(coasterTrackPoints(modeId), true, "centripetal");
}

const forward = new Vector3(0, 0, -1);
const turn = new Quaternion();

/** The track's local frame at `progress`, turned by `roll` radians about the tangent. */
export function coasterTrackFrame(curve: CatmullRomCurve3, progress: number, roll = 0, out?: CoasterTrackFrame): CoasterTrackFrame {
  const frame = out ?? { point: new Vector3(), tangent: new Vector3(), side: new Vector3(), normal: new Vector3() };
  curve.getPointAt(progress, frame.point);
  curve.getTangentAt(progress, frame.tangent).normalize();
  turn.setFromUnitVectors(forward, frame.tangent);
  frame.side.set(1, 0, 0).applyQuaternion(turn);
  frame.normal.set(0, 1, 0).applyQuaternion(turn);
  if (roll !== 0) {
    frame.side.applyAxisAngle(frame.tangent, roll);
    frame.normal.applyAxisAngle(frame.tangent, roll);
  }
  return frame;
}

const smoothstep = (a: number, b: number, x: number) => {
  const r = clamp((x - a) / (b - a), 0, 1);
  return r * r * (3 - 2 * r);
};

/** The extreme mode's two barrel rolls (radians); 0 elsewhere. */
export function coasterBarrelRoll(modeId: CoasterModeId, progress: number): number {
  if (modeId !== "extreme") return 0;
  return (smoothstep(0.68, 0.79, progress) + smoothstep(0.8, 0.87, progress)) * 2 * Math.PI;
}

/** The ride time a frame adds: at most 50 ms, and only while playing, ready and visible. */
export function coasterFrameDeltaMs(deltaMs: number, playing: boolean, ready: boolean, visible: boolean): number {
  if (!playing || !ready || !visible || !Number.isFinite(deltaMs)) return 0;
  return clamp(deltaMs, 0, 50);
}

const degrees = (r: number) => (r * 180) / Math.PI;

/** The hint for a treasure at (x, y, z) in the camera's own coordinates (x right, y up, −z ahead). */
export function coasterDirectionHint(x: number, y: number, z: number): string {
  const h = degrees(Math.atan2(x, -z));
  const v = degrees(Math.atan2(y, Math.hypot(x, z)));
  if (Math.abs(h) < 9 && Math.abs(v) < 9) return "宝物就在前方，对准光环后保持注视";
  const side = h < -12 ? "左" : h > 12 ? "右" : "";
  if (z > 0) return `宝物在${side}侧，缓慢转头寻找`;
  const vertical = v > 10 ? "上" : v < -10 ? "下" : "";
  return `宝物在${side}${vertical || "前"}方，缓慢转头寻找`;
}
