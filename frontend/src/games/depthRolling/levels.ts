// The eight depth-rolling levels: immutable records written with a few
// authoring builders. World frame: metres, z forward along the course, x
// lateral (+x is screen left with the follow camera), y up; the sea is y 0 and
// every deck top is y 4.

export const DEPTH_BALL_RADIUS = 1.25;
export const DEPTH_DECK_Y = 4;
export const DEPTH_BALL_Y = DEPTH_DECK_Y + DEPTH_BALL_RADIUS;
export const DEPTH_WIDTH_FACTOR = 1.95;
export const DEPTH_LEDGE_WIDTH = 2 * DEPTH_BALL_RADIUS * 1.05;
export const DEPTH_LEDGE_HEIGHT = 2.7;
export const DEPTH_LEDGE_RAMP = 8;
export const DEPTH_SEAM_BLEND = 3;
export const DEPTH_ABUT_TOLERANCE = 0.01;
export const DEPTH_SPIKE_RADIUS = 0.9;
export const DEPTH_COIN_Y = 6.25;
export const DEPTH_ITEM_Y = 6.15;

export interface DepthRollingPoint {
  x: number;
  y: number;
  z: number;
}

export type DepthRollingSurface = "concrete" | "steel";

export interface DepthRollingTrackSegment {
  readonly id: string;
  readonly startZ: number;
  readonly endZ: number;
  readonly centerX: number;
  /** Full deck width, already multiplied by the width factor. */
  readonly width: number;
  readonly surface: DepthRollingSurface;
}

export interface DepthRollingCoin {
  readonly id: string;
  readonly x: number;
  readonly z: number;
  readonly y?: number;
}

export type DepthRollingPowerUpKind = "shield" | "magnet" | "slowTime" | "airStabilizer" | "multiplier";

export interface DepthRollingPowerUpSpot {
  readonly id: string;
  readonly kind: DepthRollingPowerUpKind;
  readonly x: number;
  readonly z: number;
  readonly y?: number;
}

export interface DepthRollingHeart {
  readonly id: string;
  readonly x: number;
  readonly z: number;
  readonly y?: number;
}

export interface DepthRollingCheckpoint {
  readonly id: string;
  readonly x: number;
  readonly z: number;
}

export interface DepthRollingBouncePad {
  readonly id: string;
  readonly x: number;
  readonly z: number;
  readonly radius: number;
  /** Take-off vertical speed at base speed, m/s. */
  readonly power: number;
}

export interface DepthRollingLedge {
  readonly id: string;
  readonly startZ: number;
  readonly endZ: number;
  readonly centerX: number;
  readonly width: number;
  readonly height: number;
  readonly rampLength: number;
}

export interface DepthRollingSpike {
  readonly id: string;
  readonly kind: "spike";
  readonly x: number;
  readonly z: number;
  readonly radius: number;
}

export interface DepthRollingPendulum {
  readonly id: string;
  readonly kind: "pendulum";
  /** Pivot position. */
  readonly x: number;
  readonly z: number;
  readonly headRadius: number;
  /** Pivot to head centre. */
  readonly length: number;
  /** Amplitude, radians. */
  readonly swingAngle: number;
  readonly frequency: number;
  readonly phase: number;
  /** The large arms of the last level; changes only the model. */
  readonly boss?: boolean;
}

export interface DepthRollingBarrier {
  readonly id: string;
  readonly kind: "barrier";
  readonly x: number;
  readonly z: number;
  readonly width: number;
  readonly depth: number;
  readonly height: number;
}

export type DepthRollingObstacle = DepthRollingSpike | DepthRollingPendulum | DepthRollingBarrier;

export interface DepthRollingLevel {
  readonly id: string;
  readonly number: number;
  readonly name: string;
  readonly subtitle: string;
  readonly length: number;
  readonly baseSpeed: number;
  readonly maximumSpeed: number;
  readonly tracks: readonly DepthRollingTrackSegment[];
  readonly coins: readonly DepthRollingCoin[];
  readonly powerUps: readonly DepthRollingPowerUpSpot[];
  readonly heart?: DepthRollingHeart;
  readonly checkpoints: readonly DepthRollingCheckpoint[];
  readonly bouncePads: readonly DepthRollingBouncePad[];
  readonly elevatedLedges: readonly DepthRollingLedge[];
  /** List order is the tie-break order of the contact queries. */
  readonly obstacles: readonly DepthRollingObstacle[];
}

// ---- authoring builders ----

export function depthRollingTrack(
  id: string,
  startZ: number,
  endZ: number,
  width: number,
  centerX = 0,
  surface: DepthRollingSurface = "concrete",
): DepthRollingTrackSegment {
  return { id, startZ, endZ, centerX, width: width * DEPTH_WIDTH_FACTOR, surface };
}

export function depthRollingCoinRow(
  prefix: string,
  startZ: number,
  count: number,
  spacing: number,
  xOf: number | ((i: number) => number) = 0,
): DepthRollingCoin[] {
  const at = typeof xOf === "number" ? () => xOf : xOf;
  return Array.from({ length: count }, (_, i) => ({ id: `${prefix}-${i + 1}`, x: at(i), z: startZ + i * spacing }));
}

/** Coins at listed z values (ids prefix-1 …), x by index. */
function coinsAt(prefix: string, zs: readonly number[], xOf: (i: number) => number): DepthRollingCoin[] {
  return zs.map((z, i) => ({ id: `${prefix}-${i + 1}`, x: xOf(i), z }));
}

/** Single coins given as [x, z] pairs, ids prefix-1 …. */
function coinPoints(prefix: string, points: readonly (readonly [number, number])[]): DepthRollingCoin[] {
  return points.map(([x, z], i) => ({ id: `${prefix}-${i + 1}`, x, z }));
}

export function depthRollingSpikeRow(prefix: string, z: number, xs: readonly number[]): DepthRollingSpike[] {
  return xs.map((x, i) => ({ id: `${prefix}-${i + 1}`, kind: "spike", x, z, radius: DEPTH_SPIKE_RADIUS }));
}

/**
 * A ledge flush with one outer edge of the track it lies on (side +1 = +x
 * edge); `trackWidth` is the authored, unmultiplied width of that segment.
 */
export function depthRollingEdgeLedge(
  id: string,
  startZ: number,
  endZ: number,
  trackCenterX: number,
  trackWidth: number,
  side: 1 | -1,
): DepthRollingLedge {
  return {
    id,
    startZ,
    endZ,
    centerX: trackCenterX + side * ((trackWidth * DEPTH_WIDTH_FACTOR) / 2 - DEPTH_LEDGE_WIDTH / 2),
    width: DEPTH_LEDGE_WIDTH,
    height: DEPTH_LEDGE_HEIGHT,
    rampLength: DEPTH_LEDGE_RAMP,
  };
}

/** Coins every 4.5 m along a ledge's flat top, 6 m in from each ramp. */
export function depthRollingLedgeCoins(prefix: string, ledge: DepthRollingLedge): DepthRollingCoin[] {
  const ramp = Math.min(ledge.rampLength, (ledge.endZ - ledge.startZ) / 2);
  const first = ledge.startZ + ramp + 6;
  const last = ledge.endZ - ramp - 6;
  const count = Math.floor((last - first) / 4.5) + 1;
  const y = DEPTH_DECK_Y + ledge.height + 2.25;
  return Array.from({ length: Math.max(0, count) }, (_, i) => ({
    id: `${prefix}-${i + 1}`,
    x: ledge.centerX,
    z: first + 4.5 * i,
    y,
  }));
}

function pendulum(
  id: string,
  x: number,
  z: number,
  headRadius: number,
  length: number,
  swingAngle: number,
  frequency: number,
  phase: number,
  boss?: boolean,
): DepthRollingPendulum {
  return { id, kind: "pendulum", x, z, headRadius, length, swingAngle, frequency, phase, ...(boss ? { boss } : {}) };
}

const cp = (id: string, x: number, z: number): DepthRollingCheckpoint => ({ id, x, z });
const pad = (id: string, x: number, z: number, radius: number, power: number): DepthRollingBouncePad => ({
  id,
  x,
  z,
  radius,
  power,
});
const powerUp = (
  id: string,
  kind: DepthRollingPowerUpKind,
  x: number,
  z: number,
  y?: number,
): DepthRollingPowerUpSpot => (y === undefined ? { id, kind, x, z } : { id, kind, x, z, y });

// ---- the catalogue ----

function level1(): DepthRollingLevel {
  return {
    id: "breakwater",
    number: 1,
    name: "海堤起步",
    subtitle: "宽轨熟悉横向控制，连续完成两次左右路线选择",
    length: 330,
    baseSpeed: 14,
    maximumSpeed: 18,
    tracks: [
      depthRollingTrack("l1-wide", -8, 112, 15),
      depthRollingTrack("l1-narrow", 112, 226, 9.5),
      depthRollingTrack("l1-extension", 226, 338, 8.2, 1.3, "steel"),
    ],
    coins: [
      ...depthRollingCoinRow("l1-center", 22, 9, 13, 0),
      ...depthRollingCoinRow("l1-wave", 144, 6, 11, (i) => 2.2 * Math.sin(1.2 * i)),
      ...depthRollingCoinRow("l1-extension", 238, 8, 12, (i) => 1.3 + 2.4 * Math.sin(1.25 * i)),
    ],
    powerUps: [powerUp("l1-magnet", "magnet", 1.3, 274)],
    checkpoints: [cp("l1-cp1", 0, 105), cp("l1-cp2", 0, 178), cp("l1-cp3", 1.3, 286)],
    bouncePads: [],
    elevatedLedges: [],
    obstacles: [
      ...depthRollingSpikeRow("l1-single", 135, [-3.2]),
      ...depthRollingSpikeRow("l1-double", 208, [2.5, 4.8]),
      ...depthRollingSpikeRow("l1-triple", 229, [-4.8, -2.5, -0.2]),
      ...depthRollingSpikeRow("l1-final-single", 335, [4.2]),
    ],
  };
}

function level2(): DepthRollingLevel {
  return {
    id: "spike-corridor",
    number: 2,
    name: "尖峰回廊",
    subtitle: "沿交替安全线连续转向，穿过五组尖刺阵列",
    length: 382.5,
    baseSpeed: 15.5,
    maximumSpeed: 20.5,
    tracks: [
      depthRollingTrack("l2-entry", -8, 92, 13),
      depthRollingTrack("l2-corridor", 92, 202, 8.5, 0, "steel"),
      depthRollingTrack("l2-exit", 202, 262, 11),
      depthRollingTrack("l2-extension", 262, 390, 7.8, -1.3, "steel"),
    ],
    coins: [
      ...depthRollingCoinRow("l2-left-a", 24, 3, 10, -3.2),
      ...depthRollingCoinRow("l2-left-b", 72, 2, 12, 3.2),
      ...coinPoints("l2-corridor", [
        [-2.5, 98],
        [2.5, 128],
        [-2.4, 140],
        [2.4, 166],
        [-2.3, 174],
        [0, 194],
      ]),
      ...coinPoints("l2-exit", [
        [-2.3, 204],
        [1.7, 238],
        [0, 250],
      ]),
      ...coinsAt("l2-extension", [270, 282, 294, 330, 342, 354], (i) => -1.3 + 2.2 * Math.sin(1.35 * i)),
    ],
    powerUps: [powerUp("l2-shield", "shield", -1.3, 280)],
    checkpoints: [cp("l2-cp1", 0, 88), cp("l2-cp2", 0, 198), cp("l2-cp3", -1.3, 320)],
    bouncePads: [],
    elevatedLedges: [],
    obstacles: [
      ...depthRollingSpikeRow("l2-s1", 58, [-6.2, -3.8, -1.4]),
      ...depthRollingSpikeRow("l2-s2", 116, [3.9]),
      ...depthRollingSpikeRow("l2-s3", 154, [-3.9, -1.5]),
      ...depthRollingSpikeRow("l2-s4", 184, [1.5, 3.9, 6.3]),
      ...depthRollingSpikeRow("l2-s5", 225, [-3.9]),
      ...depthRollingSpikeRow("l2-s6", 312, [-5.3, -3]),
      ...depthRollingSpikeRow("l2-s7", 372, [0.8, 3.1, 5.4]),
    ],
  };
}

function level3(): DepthRollingLevel {
  const ledge = depthRollingEdgeLedge("l3-edge-ledge", 330, 420, 1, 7.2, 1);
  return {
    id: "tidal-machinery",
    number: 3,
    name: "潮汐机械",
    subtitle: "判断三组气锤节奏，越墙后挑战道路边缘金币高台",
    length: 438,
    baseSpeed: 16.5,
    maximumSpeed: 22,
    tracks: [
      depthRollingTrack("l3-entry", -8, 118, 12, 0, "steel"),
      depthRollingTrack("l3-mid", 118, 226, 9),
      depthRollingTrack("l3-exit", 226, 300, 8),
      depthRollingTrack("l3-extension", 300, 444, 7.2, 1, "steel"),
    ],
    coins: [
      ...coinsAt("l3-slalom", [18, 30, 42, 54, 78, 92, 106, 118, 154, 166, 202, 214], (i) => 3.1 * Math.sin(1.45 * i)),
      ...depthRollingCoinRow("l3-air", 250, 4, 10, 0),
      ...depthRollingLedgeCoins("l3-ledge", ledge),
    ],
    powerUps: [powerUp("l3-slow", "slowTime", 0, 54)],
    heart: { id: "depth-heart", x: 3, z: 218 },
    checkpoints: [cp("l3-cp1", 0, 112), cp("l3-cp2", 0, 222), cp("l3-cp3", 1, 320)],
    bouncePads: [pad("l3-pad", 0, 230, 1.6, 12.8)],
    elevatedLedges: [ledge],
    obstacles: [
      pendulum("l3-move1", 0, 66, 1.65, 6.8, 0.68, 0.78, 0),
      pendulum("l3-move2", 0, 142, 1.55, 6.6, 0.58, 1.02, 1.8),
      pendulum("l3-move3", 0, 188, 1.5, 6.5, 0.62, 1.32, 3.1),
      ...depthRollingSpikeRow("l3-spike", 127, [1.6, 3.9, 6.2]),
      ...depthRollingSpikeRow("l3-extension-single", 312, [-3.5]),
      ...depthRollingSpikeRow("l3-extension-double", 430, [3.2, 5.6]),
      { id: "l3-wall", kind: "barrier", x: 0, z: 238, width: 11.4, depth: 2.4, height: 2.8 },
    ],
  };
}

function level4(): DepthRollingLevel {
  const ledge = depthRollingEdgeLedge("l4-edge-ledge", 374, 464, 1.1, 6.6, -1);
  return {
    id: "fractured-span",
    number: 4,
    name: "断桥跃迁",
    subtitle: "连续完成三次断桥跳跃，并在延长段挑战边缘金币高台",
    length: 495,
    baseSpeed: 17.2,
    maximumSpeed: 23.5,
    tracks: [
      depthRollingTrack("l4-a", -8, 76, 10),
      depthRollingTrack("l4-b", 91, 154, 8.5, 1),
      depthRollingTrack("l4-c", 169, 232, 7.5, -1.4, "steel"),
      depthRollingTrack("l4-d", 247, 338, 7),
      depthRollingTrack("l4-extension", 338, 502, 6.6, 1.1, "steel"),
    ],
    coins: [
      ...depthRollingCoinRow("l4-a", 20, 4, 14, 0),
      ...depthRollingCoinRow("l4-jump1", 77, 3, 6, 0.5),
      ...coinPoints("l4-b", [
        [2.8, 136],
        [-1.5, 144],
        [2.2, 152],
      ]),
      ...depthRollingCoinRow("l4-jump2", 157, 3, 6, -0.2),
      ...coinPoints("l4-c", [
        [-1.4, 180],
        [1.2, 192],
        [-1.4, 220],
      ]),
      ...depthRollingCoinRow("l4-jump3", 235, 3, 6, -0.5),
      ...coinPoints("l4-d", [
        [-2.5, 260],
        [2.5, 292],
        [-1.6, 314],
        [1.4, 326],
      ]),
      ...depthRollingLedgeCoins("l4-ledge", ledge),
    ],
    powerUps: [powerUp("l4-air", "airStabilizer", -1.4, 218)],
    checkpoints: [cp("l4-cp1", 1, 102), cp("l4-cp2", -1.4, 183), cp("l4-cp3", 0, 263), cp("l4-cp4", 1.1, 365)],
    bouncePads: [pad("l4-pad1", 0, 74, 1.6, 12.8), pad("l4-pad2", 0, 152, 1.5, 13), pad("l4-pad3", -1.4, 230, 1.45, 13.2)],
    elevatedLedges: [ledge],
    obstacles: [
      ...depthRollingSpikeRow("l4-spike", 126, [-2.5, -0.4]),
      ...depthRollingSpikeRow("l4-extension-single", 348, [-3.2]),
      ...depthRollingSpikeRow("l4-extension-triple", 480, [2.8, 4.7, 6.6]),
      pendulum("l4-move1", 1, 108, 1.45, 6.3, 0.54, 1.16, 2.4),
      pendulum("l4-move2", -1.4, 208, 1.5, 6.4, 0.52, 1.15, 0.6),
      pendulum("l4-move3", 0, 276, 1.45, 6.2, 0.58, 1.42, 1.25),
    ],
  };
}

function level5(): DepthRollingLevel {
  const ledge = depthRollingEdgeLedge("l5-edge-ledge", 438, 528, -0.8, 5.8, 1);
  return {
    id: "horizon-gauntlet",
    number: 5,
    name: "天际终局",
    subtitle: "四组气锤、交替尖刺、断桥与边缘金币高台组成连续终局",
    length: 577.5,
    baseSpeed: 18.2,
    maximumSpeed: 25,
    tracks: [
      depthRollingTrack("l5-a", -8, 92, 9),
      depthRollingTrack("l5-b", 92, 172, 6.8, 1.2, "steel"),
      depthRollingTrack("l5-c", 187, 274, 6.2, -1),
      depthRollingTrack("l5-d", 292, 392, 5.8, 0.5, "steel"),
      depthRollingTrack("l5-extension", 392, 585, 5.8, -0.8),
    ],
    coins: [
      ...coinsAt("l5-wave1", [14, 26, 38, 70, 82, 94, 106, 114], (i) => 2.3 * Math.sin(1.6 * i)),
      ...coinPoints("l5-b", [
        [-1.4, 102],
        [-1.4, 114],
        [1.2, 164],
        [0, 174],
      ]),
      ...depthRollingCoinRow("l5-gap1", 174, 3, 6, 0),
      ...coinPoints("l5-c", [
        [-1, 198],
        [1, 210],
        [-1, 236],
        [1, 260],
        [-1, 272],
      ]),
      ...depthRollingCoinRow("l5-gap2", 276, 3, 6, 0),
      ...coinPoints("l5-final", [
        [-1.4, 302],
        [1.5, 314],
        [-1.2, 342],
        [1.2, 370],
        [0, 382],
      ]),
      ...depthRollingLedgeCoins("l5-ledge", ledge),
      { id: "l5-finish", x: -0.8, z: 566 },
    ],
    powerUps: [powerUp("l5-multiplier", "multiplier", -0.8, 430)],
    checkpoints: [cp("l5-cp1", 1.2, 104), cp("l5-cp2", -1, 199), cp("l5-cp3", 0.5, 306), cp("l5-cp4", -0.8, 420)],
    bouncePads: [pad("l5-pad1", 1.2, 170, 1.45, 13.2), pad("l5-pad2", -1, 272, 1.4, 13.5)],
    elevatedLedges: [ledge],
    obstacles: [
      ...depthRollingSpikeRow("l5-s1", 54, [-7.2, -4.9, -2.6]),
      pendulum("l5-move1", 1.2, 126, 1.5, 6.5, 0.54, 1.32, 0),
      pendulum("l5-move2", 1.2, 151, 1.45, 6.4, 0.56, 1.48, 1.2),
      ...depthRollingSpikeRow("l5-s2", 224, [-5.6, -2.4]),
      pendulum("l5-move3", -1, 248, 1.45, 6.3, 0.5, 1.52, 2.1),
      pendulum("l5-move4", 0.5, 330, 1.4, 6.2, 0.6, 1.65, 3.35),
      ...depthRollingSpikeRow("l5-s3", 356, [2.2, 4.4]),
      ...depthRollingSpikeRow("l5-s4", 410, [-4.5]),
      ...depthRollingSpikeRow("l5-s5", 548, [0.8, 2.5, 4.2]),
    ],
  };
}

function level6(): DepthRollingLevel {
  const bonusA = depthRollingEdgeLedge("l6-bonus-a", 210, 320, 1.2, 6.8, 1);
  const bonusB = depthRollingEdgeLedge("l6-bonus-b", 430, 540, -0.8, 6.3, -1);
  return {
    id: "current-splitter",
    number: 6,
    name: "环流岔路",
    subtitle: "在安全主路与双侧奖励高台之间连续选择路线",
    length: 620,
    baseSpeed: 18.6,
    maximumSpeed: 25.8,
    tracks: [
      depthRollingTrack("l6-entry", -8, 180, 7.4),
      depthRollingTrack("l6-mid", 180, 340, 6.8, 1.2, "steel"),
      depthRollingTrack("l6-final", 340, 628, 6.3, -0.8),
    ],
    coins: [
      ...depthRollingCoinRow("l6-entry", 20, 10, 11, (i) => 2.2 * Math.sin(1.1 * i)),
      ...depthRollingCoinRow("l6-safe-a", 148, 4, 11, -1.2),
      ...depthRollingLedgeCoins("l6-bonus-a", bonusA),
      ...depthRollingCoinRow("l6-safe-b", 346, 6, 10, 1.4),
      ...depthRollingLedgeCoins("l6-bonus-b", bonusB),
      ...depthRollingCoinRow("l6-finish", 554, 5, 12, (i) => -0.8 + 2 * Math.sin(i)),
    ],
    powerUps: [powerUp("l6-shield", "shield", -1.2, 168), powerUp("l6-magnet", "magnet", bonusA.centerX, 268, 8.8)],
    checkpoints: [cp("l6-cp1", 0, 140), cp("l6-cp2", 1.2, 330), cp("l6-cp3", -0.8, 550)],
    bouncePads: [],
    elevatedLedges: [bonusA, bonusB],
    obstacles: [
      ...depthRollingSpikeRow("l6-s1", 136, [-5, -3, -1]),
      pendulum("l6-tide1", 1.2, 190, 1.55, 6.8, 0.65, 1.18, 0.4),
      ...depthRollingSpikeRow("l6-s2", 336, [3.2, 5.2]),
      pendulum("l6-tide2", -0.8, 410, 1.6, 7, 0.68, 1.34, 2.1),
      ...depthRollingSpikeRow("l6-s3", 612, [-3.2]),
    ],
  };
}

function level7(): DepthRollingLevel {
  const bonus = depthRollingEdgeLedge("l7-bonus", 520, 640, 0, 5.8, 1);
  return {
    id: "floating-islands",
    number: 7,
    name: "浮岛升降",
    subtitle: "完成四次浮岛跃迁，在空中修正后进入奖励高台",
    length: 650,
    baseSpeed: 19,
    maximumSpeed: 26.5,
    tracks: [
      depthRollingTrack("l7-a", -8, 132, 7),
      depthRollingTrack("l7-b", 148, 244, 6.5, 1, "steel"),
      depthRollingTrack("l7-c", 260, 365, 6, -1),
      depthRollingTrack("l7-d", 381, 490, 6.2, 1.1, "steel"),
      depthRollingTrack("l7-e", 506, 658, 5.8),
    ],
    coins: [
      ...depthRollingCoinRow("l7-a", 20, 7, 14, 0),
      ...depthRollingCoinRow("l7-jump1", 134, 3, 6, 0.5),
      ...depthRollingCoinRow("l7-b", 160, 5, 13, 1),
      ...depthRollingCoinRow("l7-jump2", 246, 3, 6, 0),
      ...depthRollingCoinRow("l7-c", 278, 5, 14, -1),
      ...depthRollingCoinRow("l7-jump3", 367, 3, 6, 0),
      ...depthRollingCoinRow("l7-d", 386, 5, 10, 1.1),
      ...depthRollingCoinRow("l7-jump4", 492, 3, 6, 0),
      ...depthRollingLedgeCoins("l7-bonus", bonus),
    ],
    powerUps: [powerUp("l7-air", "airStabilizer", 0, 118), powerUp("l7-double", "multiplier", bonus.centerX, 574, 8.8)],
    checkpoints: [cp("l7-cp1", 1, 170), cp("l7-cp2", -1, 290), cp("l7-cp3", 1.1, 410), cp("l7-cp4", 0, 520)],
    bouncePads: [
      pad("l7-pad1", 0, 130, 1.45, 13.5),
      pad("l7-pad2", 1, 242, 1.4, 13.7),
      pad("l7-pad3", -1, 363, 1.38, 13.9),
      pad("l7-pad4", 1.1, 488, 1.36, 14.1),
    ],
    elevatedLedges: [bonus],
    obstacles: [
      ...depthRollingSpikeRow("l7-s1", 226, [-4.5, -2.5, -0.5]),
      ...depthRollingSpikeRow("l7-s2", 347, [1.4, 3.8]),
      ...depthRollingSpikeRow("l7-s3", 472, [-4.2]),
      pendulum("l7-swing", 1.1, 438, 1.55, 6.8, 0.62, 1.46, 1.1),
    ],
  };
}

function level8(): DepthRollingLevel {
  const bonus = depthRollingEdgeLedge("l8-bonus", 570, 700, 0, 5.8, -1);
  return {
    id: "storm-core",
    number: 8,
    name: "风暴核心",
    subtitle: "穿越多臂潮汐机械，完成最终高台和连续弹簧终局",
    length: 720,
    baseSpeed: 19.4,
    maximumSpeed: 27.2,
    tracks: [
      depthRollingTrack("l8-entry", -8, 210, 7),
      depthRollingTrack("l8-mid", 210, 390, 6.4, 0, "steel"),
      depthRollingTrack("l8-core", 390, 550, 6, 0.7),
      depthRollingTrack("l8-final", 550, 728, 5.8, 0, "steel"),
    ],
    coins: [
      ...depthRollingCoinRow("l8-entry", 20, 8, 10, (i) => 2.2 * Math.sin(1.3 * i)),
      ...depthRollingCoinRow("l8-mid", 172, 7, 14, (i) => 2 * Math.cos(1.4 * i)),
      ...depthRollingCoinRow("l8-core", 330, 9, 14, (i) => 0.7 + 1.8 * Math.sin(1.2 * i)),
      ...depthRollingLedgeCoins("l8-bonus", bonus),
      ...depthRollingCoinRow("l8-finish", 704, 2, 7, 0),
    ],
    powerUps: [
      powerUp("l8-slow", "slowTime", 0, 120),
      powerUp("l8-shield", "shield", 0.7, 398),
      powerUp("l8-magnet", "magnet", bonus.centerX, 628, 8.8),
    ],
    checkpoints: [cp("l8-cp1", 0, 190), cp("l8-cp2", 0, 360), cp("l8-cp3", 0.7, 520), cp("l8-cp4", 0, 690)],
    bouncePads: [pad("l8-pad1", 0, 548, 1.4, 13.8), pad("l8-pad2", 0, 706, 1.35, 12.6)],
    elevatedLedges: [bonus],
    obstacles: [
      ...depthRollingSpikeRow("l8-s1", 104, [-5, -3, -1]),
      pendulum("l8-core-arm1", 0, 150, 1.85, 8.2, 0.61, 1.08, 0, true),
      pendulum("l8-core-arm2", 0, 300, 1.8, 8, 0.56, 1.26, 1.7, true),
      pendulum("l8-core-arm3", 0.7, 480, 1.9, 8.4, 0.47, 1.36, 3.2, true),
      ...depthRollingSpikeRow("l8-s2", 542, [-4.1, -1.8]),
      ...depthRollingSpikeRow("l8-s3", 270, [3.2]),
    ],
  };
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object" && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) deepFreeze((value as Record<string, unknown>)[key]);
  }
  return value;
}

const levels: readonly DepthRollingLevel[] = deepFreeze([
  level1(),
  level2(),
  level3(),
  level4(),
  level5(),
  level6(),
  level7(),
  level8(),
]);

/** The eight levels in play order (index 0 = level 1). */
export function depthRollingLevels(): readonly DepthRollingLevel[] {
  return levels;
}

export function depthRollingStartPoint(level: DepthRollingLevel): DepthRollingPoint {
  return { x: level.tracks[0]?.centerX ?? 0, y: DEPTH_BALL_Y, z: 2 };
}

/** Progress along the level, percent, by z alone. */
export function depthRollingProgress(level: DepthRollingLevel, z: number): number {
  if (!(level.length > 0) || !Number.isFinite(z)) return 0;
  return Math.min(100, Math.max(0, (z / level.length) * 100));
}

export type DepthRollingMode = "campaign" | "free";

/** Coins on offer: the level's own in free mode, all eight levels' in a campaign. */
export function depthRollingTotalCoins(mode: DepthRollingMode, level: DepthRollingLevel): number {
  if (mode === "free") return level.coins.length;
  return levels.reduce((sum, item) => sum + item.coins.length, 0);
}
