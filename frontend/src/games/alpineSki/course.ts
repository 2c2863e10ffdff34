// The one downhill course of the ski game: sections, centreline, width,
// heading, pitch and snow height, the placed markers and the section texts of
// the HUD. Pure and deterministic: the physics, the shell and the scene all
// read it.
//
// Course coordinates: `progress` is metres along the course (0 at the start,
// 1260 at the finish), `lateral` metres across it from the centreline,
// positive toward world +x. World frame: x = centreline + lateral, y = snow
// height, z = 170 - progress (the course runs toward -z).

export const alpineSkiCourseLength = 1260;
export const alpineSkiTimeLimitMs = 135000;
/** The course starts at this world z and runs toward -z. */
export const alpineSkiStartZ = 170;

export type AlpineSkiSectionKind = "warmup" | "slalom" | "bridge" | "obstacles" | "fork" | "finale";

export interface AlpineSkiSection {
  id: string;
  label: string;
  kind: AlpineSkiSectionKind;
  start: number;
  end: number;
  width: number;
  platform: boolean;
}

const section = (id: string, label: string, kind: AlpineSkiSectionKind, start: number, end: number, width: number, platform = false): AlpineSkiSection =>
  Object.freeze({ id, label, kind, start, end, width, platform });

export const alpineSkiSections: readonly AlpineSkiSection[] = Object.freeze([
  section("warmup", "缓坡热身", "warmup", 0, 170, 27),
  section("slalom", "连续回转", "slalom", 170, 350, 23),
  section("bridge-main", "云脊长台", "bridge", 350, 510, 9.6, true),
  section("obstacles", "障碍雪谷", "obstacles", 510, 690, 24),
  section("bridge-second", "雪松窄台", "bridge", 690, 780, 8.8, true),
  section("fork", "金币岔道", "fork", 780, 955, 28),
  section("bridge-third", "冰壁窄台", "bridge", 955, 1025, 9.2, true),
  section("finale", "终点回转", "finale", 1025, 1260, 22),
]);

export type AlpineSkiPickupKind = "boost" | "shield" | "magnet";
export type AlpineSkiObstacleKind = "kicker" | "roller" | "safetyNet" | "rail";

export interface AlpineSkiMarker {
  id: string;
  progress: number;
  lateral: number;
}
export interface AlpineSkiPickup extends AlpineSkiMarker {
  kind: AlpineSkiPickupKind;
}
export interface AlpineSkiObstacle extends AlpineSkiMarker {
  kind: AlpineSkiObstacleKind;
  radius: number;
}

const gateTable: readonly (readonly [number, number])[] = [
  [96, -4.8], [152, 5.5], [208, -6.2], [254, 5.8], [300, -5.5], [342, 4.5], [386, -2.2], [430, 2.1], [478, -2], [548, 6.4], [604, -6.6],
  [664, 5], [720, -1.9], [758, 1.8], [824, -7], [882, 8], [940, -6.5], [982, 2], [1060, -5.4], [1112, 5.4], [1166, -5.6], [1215, 4.8],
];

export const alpineSkiGates: readonly AlpineSkiMarker[] = Object.freeze(
  gateTable.map(([progress, lateral], i) => Object.freeze({ id: `gate-${String(i + 1).padStart(2, "0")}`, progress, lateral })),
);

/** Coin rows: start, count, gap, phase, spread. */
const coinRows: readonly (readonly [number, number, number, number, number])[] = [
  [45, 6, 24, 0, 4.6],
  [210, 7, 21, 1.2, 6.2],
  [370, 7, 20, 0.4, 2.3],
  [535, 7, 22, 2.1, 7.3],
  [704, 5, 17, 0.8, 2],
  [798, 8, 20, 2.8, 8.8],
  [970, 5, 14, 1.7, 2],
  [1044, 8, 24, 0.2, 6.8],
];

export const alpineSkiCoins: readonly AlpineSkiMarker[] = Object.freeze(
  coinRows.flatMap(([start, count, gap, phase, spread], r) =>
    Array.from({ length: count }, (_, k) =>
      Object.freeze({ id: `coin-${r + 1}-${k + 1}`, progress: start + k * gap, lateral: Math.sin(k * 1.18 + phase) * spread }),
    ),
  ),
);

export const alpineSkiPickups: readonly AlpineSkiPickup[] = Object.freeze([
  Object.freeze({ id: "boost-1", kind: "boost" as const, progress: 314, lateral: 0 }),
  Object.freeze({ id: "shield-1", kind: "shield" as const, progress: 648, lateral: -4.5 }),
  Object.freeze({ id: "magnet-1", kind: "magnet" as const, progress: 846, lateral: 7.2 }),
  Object.freeze({ id: "shield-2", kind: "shield" as const, progress: 1088, lateral: -3.5 }),
]);

const obstacle = (id: string, kind: AlpineSkiObstacleKind, progress: number, lateral: number, radius: number): AlpineSkiObstacle =>
  Object.freeze({ id, kind, progress, lateral, radius });

export const alpineSkiObstacles: readonly AlpineSkiObstacle[] = Object.freeze([
  obstacle("kicker-1", "kicker", 226, 5.2, 1.5),
  obstacle("roller-1", "roller", 526, 5.4, 1.32),
  obstacle("kicker-2", "kicker", 572, -5.4, 1.58),
  obstacle("safety-net-1", "safetyNet", 618, 10.2, 1.5),
  obstacle("rail-1", "rail", 674, -6.2, 1.42),
  obstacle("kicker-3", "kicker", 810, 5.8, 1.5),
  obstacle("roller-2", "roller", 858, -5.2, 1.3),
  obstacle("safety-net-2", "safetyNet", 914, 12.2, 1.5),
  obstacle("kicker-4", "kicker", 1084, 5.2, 1.5),
  obstacle("rail-2", "rail", 1140, -5.6, 1.42),
]);

export const alpineSkiCheckpoints: readonly AlpineSkiMarker[] = Object.freeze(
  [335, 680, 948, 1100].map((progress, i) => Object.freeze({ id: `checkpoint-${i + 1}`, progress, lateral: 0 })),
);

export const alpineSkiSectionHints: Readonly<Record<AlpineSkiSectionKind, string>> = Object.freeze({
  warmup: "小幅转向熟悉雪板，抬头可以减速",
  slalom: "提前看下一个旗门，连续左右换刃",
  bridge: "收小转向幅度，沿平台中间通过",
  obstacles: "先看空隙，再转向绕开障碍",
  fork: "选择一侧金币路线，留意回到主雪道",
  finale: "最后一组旗门，通过后滑向终点",
});

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Hermite smoothstep of v between a and b. */
export function smoothstep(a: number, b: number, v: number): number {
  const r = clamp((v - a) / Math.max(0.001, b - a), 0, 1);
  return r * r * (3 - 2 * r);
}

const lastSection = alpineSkiSections[alpineSkiSections.length - 1]!;

export function alpineSkiSectionAt(progress: number): AlpineSkiSection {
  for (const s of alpineSkiSections) if (s.start <= progress && progress < s.end) return s;
  return lastSection;
}

export function alpineSkiCenterline(progress: number): number {
  const p = progress;
  const fork = 4.4 * smoothstep(780, 850, p) * (1 - smoothstep(905, 970, p));
  return (8.4 * Math.sin(p / 186) + 2.9 * Math.sin(p / 72) + fork) * smoothstep(110, 180, p);
}

export function alpineSkiWidthAt(progress: number): number {
  for (let i = 1; i < alpineSkiSections.length; i++) {
    const s = alpineSkiSections[i]!.start;
    if (progress >= s - 20 && progress <= s + 20) {
      const prev = alpineSkiSections[i - 1]!.width;
      const next = alpineSkiSections[i]!.width;
      return prev + (next - prev) * smoothstep(s - 20, s + 20, progress);
    }
  }
  return alpineSkiSectionAt(progress).width;
}

export function alpineSkiHeadingAt(progress: number): number {
  return Math.atan2(alpineSkiCenterline(progress + 2) - alpineSkiCenterline(progress - 2), 4);
}

export function alpineSkiSurfaceHeight(x: number, progress: number): number {
  const p = progress;
  const d = x - alpineSkiCenterline(p);
  const base = 52 - 0.087 * p;
  const waves = 0.54 * Math.sin(p / 104) + 0.14 * Math.sin(p / 39);
  const platform = alpineSkiSectionAt(p).platform;
  const ripple = platform ? 0 : 0.18 * Math.sin(0.15 * d + 0.02 * p);
  const shoulder = 0.58 * alpineSkiWidthAt(p);
  const beyond = Math.max(0, Math.abs(d) - shoulder);
  if (platform && beyond > 0) return base + waves - 3.8 - Math.min(4.8, 0.22 * beyond);
  return base + waves + ripple + 0.0022 * beyond * beyond;
}

export interface AlpineSkiPoint {
  x: number;
  y: number;
  z: number;
}

export function alpineSkiWorldPoint(progress: number, lateral: number): AlpineSkiPoint {
  const x = alpineSkiCenterline(progress) + lateral;
  return { x, y: alpineSkiSurfaceHeight(x, progress), z: alpineSkiStartZ - progress };
}

export function alpineSkiPitchAt(progress: number): number {
  const a = alpineSkiWorldPoint(progress - 2, 0);
  const b = alpineSkiWorldPoint(progress + 2, 0);
  return Math.atan2(a.y - b.y, 4);
}

export function alpineSkiSlopeAt(progress: number): number {
  const before = alpineSkiSurfaceHeight(alpineSkiCenterline(progress - 1), progress - 1);
  const after = alpineSkiSurfaceHeight(alpineSkiCenterline(progress + 1), progress + 1);
  return (before - after) * 0.5;
}

/** Extra visual height over kickers (ramps) and rollers (humps). */
export function alpineSkiTerrainLift(progress: number, lateral: number): number {
  let best = 0;
  for (const o of alpineSkiObstacles) {
    if (o.kind !== "kicker" && o.kind !== "roller") continue;
    const dp = Math.abs(progress - o.progress);
    const dl = Math.abs(lateral - o.lateral);
    if (dp >= 2.3 || dl >= 1.65) continue;
    const across = Math.cos((dl / 1.65) * (Math.PI / 2)) ** 2;
    const lift = o.kind === "kicker" ? 0.62 * Math.max(0, 1 - dp / 2.3) : 0.42 * Math.cos((dp / 2.3) * (Math.PI / 2)) ** 2;
    best = Math.max(best, lift * across);
  }
  return best;
}

export interface AlpineSkiSectionHud {
  label: string;
  hint: string;
  next?: string;
}

export function alpineSkiSectionHud(progress: number): AlpineSkiSectionHud {
  const t = Number.isFinite(progress) ? clamp(progress, 0, alpineSkiCourseLength) : 0;
  const index = t >= alpineSkiCourseLength ? alpineSkiSections.length - 1 : alpineSkiSections.findIndex((s) => s.end > t);
  const current = alpineSkiSections[index]!;
  const hud: AlpineSkiSectionHud = { label: current.label, hint: alpineSkiSectionHints[current.kind] };
  const remaining = Math.round(Math.max(0, current.end - t));
  const following = alpineSkiSections[index + 1];
  if (following && remaining <= 65) hud.next = `${remaining} m 后 · ${following.label}`;
  return hud;
}
