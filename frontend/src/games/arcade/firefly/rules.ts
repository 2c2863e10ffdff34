// Firefly catch: a net follows the head point; fireflies appear near one of
// eight directions and wander; holding the net over the right one for the
// hold time catches it. Four training modes and an adaptive level from the
// last six outcomes. The round is a plain state stepped once per frame.
import { clamp } from "../../../math";
import { directionSpawnPoint, shuffledDirections, type ArcadeDirection, type RandomFn } from "../gameRules";

export type FireflyMode = "stationary" | "tracking" | "color" | "dual";
export type FireflyColor = "yellow" | "blue" | "pink";
export type Facing = "left" | "right";

export const fireflyModes: Readonly<Record<FireflyMode, { name: string; option: string }>> = Object.freeze({
  stationary: { name: "定点捕捉", option: "定点捕捉 · 八方向定位" },
  tracking: { name: "移动追踪", option: "移动追踪 · 单目标追踪" },
  color: { name: "指定颜色", option: "指定颜色 · 选择性捕捉" },
  dual: { name: "双目标选择", option: "双目标选择 · 记忆追踪" },
});

export const fireflyModeIds = Object.freeze(["stationary", "tracking", "color", "dual"] as const);

export const fireflyColors: Readonly<Record<FireflyColor, { name: string; hex: string }>> = Object.freeze({
  yellow: { name: "黄光", hex: "#dfff72" },
  blue: { name: "蓝光", hex: "#70d9ff" },
  pink: { name: "粉光", hex: "#ff83c7" },
});

type Triple = readonly [number, number, number];
const at = (table: Triple, level: number): number => table[clamp(Math.round(level), 1, 3) - 1]!;

export const fireflyLevels = Object.freeze({
  holdMs: [950, 700, 500] as Triple,
  timeoutMs: [8000, 7000, 6000] as Triple,
  tolerance: [1.12, 1, 0.9] as Triple,
  speed: [3, 4.8, 7] as Triple,
  turnRate: [0.9, 1.25, 1.65] as Triple,
  turnIntervalLow: [4800, 5200, 5600] as Triple,
  turnIntervalHigh: [6500, 7200, 8000] as Triple,
  turnDistanceBase: [12, 22, 32] as Triple,
  turnDistanceSpread: [4, 6, 8] as Triple,
  edgeHoldMs: [900, 750, 600] as Triple,
  drawScale: [1.08, 1, 0.92] as Triple,
});

export const fireflyLevel = (table: Triple, level: number) => at(table, level);
export const fireflyReward = (level: number): number => 14 + 4 * clamp(Math.round(level), 1, 3);
export const fireflyMarkMs = 1100;

export function fireflyInstruction(mode: FireflyMode, targetColor?: FireflyColor): string {
  switch (mode) {
    case "stationary":
      return "依次完成八方向定点捕捉。";
    case "tracking":
      return "持续追踪移动的萤火虫并完成捕捉。";
    case "color":
      return `捕捉${targetColor ? fireflyColors[targetColor].name : "指定光色"}萤火虫。`;
    case "dual":
      return "记住短暂标记的目标，持续追踪后完成捕捉。";
  }
}

export interface Firefly {
  id: string;
  x: number;
  y: number;
  heading: number;
  targetHeading: number;
  nextTurnAt: number;
  distanceSinceTurn: number;
  turnDistance: number;
  pauseUntil: number;
  bornAt: number;
  color: FireflyColor;
  isTarget: boolean;
  markedUntil: number;
  facing: Facing;
}

/** Distance to the next turn; the level is clamped to 1–3 before it picks its row. */
export function fireflyTurnDistance(level: number, random: RandomFn): number {
  return at(fireflyLevels.turnDistanceBase, level) + random() * at(fireflyLevels.turnDistanceSpread, level);
}

/** Facing and drawn rotation for a heading; near vertical headings keep the previous facing (the picture's, left, when none). */
export function fireflyFacing(heading: number, previous: Facing = "left"): { facing: Facing; rotation: number } {
  const c = Math.cos(heading);
  const facing: Facing = Math.abs(c) < 0.12 ? previous : c > 0 ? "right" : "left";
  const tilt = clamp((Math.atan2(Math.sin(heading), Math.abs(c)) * 180) / Math.PI, -30, 30);
  return { facing, rotation: facing === "right" ? tilt : -tilt };
}

const TAU = Math.PI * 2;
const wrap = (a: number) => ((a % TAU) + TAU) % TAU;

export function stepFireflyMotion(f: Firefly, level: number, now: number, seconds: number, random: RandomFn, moving: boolean): Firefly {
  if (!moving) return f;
  const dt = clamp(Number.isFinite(seconds) ? seconds : 0, 0, 0.08);
  if (now < f.pauseUntil) return f;
  const next: Firefly = { ...f };
  if (now >= next.nextTurnAt || next.distanceSinceTurn >= next.turnDistance) {
    const side = random() < 0.5 ? -1 : 1;
    const angle = (0.16 + random() * 0.2) * Math.PI;
    next.targetHeading = wrap(next.heading + side * angle);
    next.distanceSinceTurn = 0;
    next.turnDistance = fireflyTurnDistance(level, random);
    const low = at(fireflyLevels.turnIntervalLow, level);
    const high = at(fireflyLevels.turnIntervalHigh, level);
    next.nextTurnAt = now + low + random() * (high - low);
    next.pauseUntil = now + 160 + random() * 180;
  }
  let diff = wrap(next.targetHeading - next.heading);
  if (diff > Math.PI) diff -= TAU;
  const maxTurn = at(fireflyLevels.turnRate, level) * dt;
  next.heading = wrap(next.heading + clamp(diff, -maxTurn, maxTurn));
  const speed = at(fireflyLevels.speed, level);
  const dx = Math.cos(next.heading) * speed * dt;
  const dy = Math.sin(next.heading) * speed * 0.72 * dt;
  next.x += dx;
  next.y += dy;
  next.distanceSinceTurn += Math.hypot(dx, dy);
  let bounced = false;
  if (next.x < 12 || next.x > 88) {
    next.x = clamp(next.x, 12, 88);
    next.heading = wrap(Math.PI - next.heading);
    bounced = true;
  }
  if (next.y < 14 || next.y > 86) {
    next.y = clamp(next.y, 14, 86);
    next.heading = wrap(-next.heading);
    bounced = true;
  }
  if (bounced) {
    next.targetHeading = next.heading;
    next.nextTurnAt = Math.max(next.nextTurnAt, now + at(fireflyLevels.edgeHoldMs, level));
    next.distanceSinceTurn = 0;
  }
  next.facing = fireflyFacing(next.heading, f.facing).facing;
  return next;
}

export interface BoardSize {
  width: number;
  height: number;
}

/** Whether the firefly lies inside the net's ellipse (turned by −8°, offset (−3, −5) px from the net point). */
export function isFireflyCaptured(f: Pick<Firefly, "x" | "y">, net: { x: number; y: number }, board: BoardSize, tolerance: number): boolean {
  if (!(board.width > 0) || !(board.height > 0)) return false;
  const tol = clamp(tolerance, 0.75, 1.25);
  const fx = (f.x / 100) * board.width;
  const fy = (f.y / 100) * board.height;
  const dx = fx - (net.x - 3);
  const dy = fy - (net.y - 5);
  const a = (8 * Math.PI) / 180;
  const u = dx * Math.cos(a) - dy * Math.sin(a);
  const v = dx * Math.sin(a) + dy * Math.cos(a);
  return (u / (30 * tol)) ** 2 + (v / (25 * tol)) ** 2 <= 1;
}

export interface CatchOutcome {
  success: boolean;
  captureRatio: number;
}

export function nextFireflyLevel(level: number, window: readonly CatchOutcome[]): number {
  const n = window.length;
  if (n >= 2 && !window[n - 1]!.success && !window[n - 2]!.success) return Math.max(1, level - 1);
  if (n < 6) return level;
  const six = window.slice(-6);
  const caught = six.filter((o) => o.success);
  const r = caught.length === 0 ? 1 : caught.reduce((s, o) => s + clamp(o.captureRatio, 0, 1), 0) / caught.length;
  if (caught.length >= 5 && r <= 0.5) return Math.min(3, level + 1);
  if (caught.length <= 3) return Math.max(1, level - 1);
  return level;
}

export function newFirefly(
  id: string,
  sector: ArcadeDirection,
  color: FireflyColor,
  isTarget: boolean,
  level: number,
  now: number,
  random: RandomFn,
  markedUntil = 0,
): Firefly {
  const p = directionSpawnPoint(sector, random);
  const heading = Math.atan2(50 - p.y, 50 - p.x) + (random() - 0.5) * 0.36;
  return {
    id,
    x: p.x,
    y: p.y,
    heading,
    targetHeading: heading,
    nextTurnAt: now + 4800 + random() * 1400,
    distanceSinceTurn: 0,
    turnDistance: fireflyTurnDistance(level, random),
    pauseUntil: 0,
    bornAt: now,
    color,
    isTarget,
    markedUntil,
    facing: fireflyFacing(heading).facing,
  };
}

export interface FireflyRound {
  mode: FireflyMode;
  fireflies: Firefly[];
  underId: string | null;
  dwellMs: number;
  queue: ArcadeDirection[];
  window: CatchOutcome[];
  level: number;
  peak: number;
  changes: number;
  wrong: number;
  nextId: number;
}

export function fireflyExtraSummary(round: Pick<FireflyRound, "level" | "peak" | "changes" | "wrong">) {
  return {
    finalDifficulty: round.level,
    peakDifficulty: round.peak,
    difficultyAdjustments: round.changes,
    wrongTargets: round.wrong,
  };
}

/** The fireflies of a new catch at the round's level. Mutates the round's queue and ids. */
function beginCatch(round: FireflyRound, now: number, random: RandomFn): void {
  if (round.queue.length === 0) round.queue = shuffledDirections(random);
  const sector = round.queue.shift()!;
  const id = () => `f${(round.nextId += 1)}`;
  const L = round.level;
  const others = () => shuffledDirections(random).filter((d) => d !== sector);
  switch (round.mode) {
    case "stationary":
    case "tracking":
      round.fireflies = [newFirefly(id(), sector, "yellow", true, L, now, random)];
      break;
    case "color": {
      const sectors = others();
      const colors = shuffleColors(random);
      round.fireflies = [
        newFirefly(id(), sector, colors[0], true, L, now, random),
        newFirefly(id(), sectors[0]!, colors[1], false, L, now, random),
        newFirefly(id(), sectors[1]!, colors[2], false, L, now, random),
      ];
      break;
    }
    case "dual": {
      const sectors = others();
      round.fireflies = [
        newFirefly(id(), sector, "yellow", true, L, now, random, now + fireflyMarkMs),
        newFirefly(id(), sectors[0]!, "yellow", false, L, now, random),
      ];
      break;
    }
  }
  round.underId = null;
  round.dwellMs = 0;
}

function shuffleColors(random: RandomFn): [FireflyColor, FireflyColor, FireflyColor] {
  const list: FireflyColor[] = ["yellow", "blue", "pink"];
  for (let i = list.length - 1; i >= 1; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [list[i], list[j]] = [list[j]!, list[i]!];
  }
  return list as [FireflyColor, FireflyColor, FireflyColor];
}

export function newFireflyRound(mode: FireflyMode, startLevel: number, now: number, random: RandomFn = Math.random): FireflyRound {
  const level = clamp(Math.round(startLevel), 1, 3);
  const round: FireflyRound = { mode, fireflies: [], underId: null, dwellMs: 0, queue: [], window: [], level, peak: level, changes: 0, wrong: 0, nextId: 0 };
  beginCatch(round, now, random);
  return round;
}

/** The firefly shown before the first start: one tracking firefly at the left at level 1. */
export function idleFirefly(now: number, random: RandomFn = Math.random): Firefly {
  return newFirefly("idle", "left", "yellow", true, 1, now, random);
}

/** Every deadline of the current fireflies moved later by a pause (zeros stay zero). */
export function shiftFireflyRound(round: FireflyRound, pausedMs: number): FireflyRound {
  const d = Math.max(0, pausedMs);
  const shift = (v: number) => (v > 0 ? v + d : v);
  return {
    ...round,
    fireflies: round.fireflies.map((f) => ({
      ...f,
      bornAt: f.bornAt + d,
      markedUntil: shift(f.markedUntil),
      nextTurnAt: shift(f.nextTurnAt),
      pauseUntil: shift(f.pauseUntil),
    })),
  };
}

export type FireflyEvent = { kind: "caught"; points: number } | { kind: "wrong" } | { kind: "timeout" };

export interface FireflyStepResult {
  round: FireflyRound;
  event: FireflyEvent | null;
  /** Hold progress over the firefly under the net, 0–1. */
  progress: number;
  newCatch: boolean;
}

export interface FireflyStepInput {
  dtSeconds: number;
  dtMs: number;
  now: number;
  net: { x: number; y: number };
  board: BoardSize;
}

export function stepFireflyRound(prev: FireflyRound, input: FireflyStepInput, random: RandomFn = Math.random): FireflyStepResult {
  const L = prev.level;
  const moving = prev.mode !== "stationary";
  const dtMs = clamp(Number.isFinite(input.dtMs) ? input.dtMs : 0, 0, 100);
  const fireflies = prev.fireflies.map((f) => stepFireflyMotion(f, L, input.now, input.dtSeconds, random, moving));
  const tolerance = at(fireflyLevels.tolerance, L);
  const under = fireflies.find((f) => isFireflyCaptured(f, input.net, input.board, tolerance)) ?? null;
  const underId = under?.id ?? null;
  const dwellMs = under ? (underId === prev.underId ? prev.dwellMs : 0) + dtMs : 0;
  const hold = at(fireflyLevels.holdMs, L);
  const target = fireflies.find((f) => f.isTarget);
  const timeout = at(fireflyLevels.timeoutMs, L);
  const round: FireflyRound = { ...prev, fireflies, underId, dwellMs };
  let event: FireflyEvent | null = null;
  let outcome: CatchOutcome | null = null;
  const targetAge = target ? input.now - target.bornAt : 0;
  if (under && dwellMs >= hold) {
    outcome = { success: under.isTarget, captureRatio: Math.min(1, targetAge / timeout) };
    if (under.isTarget) event = { kind: "caught", points: fireflyReward(L) };
    else {
      event = { kind: "wrong" };
      round.wrong += 1;
    }
  } else if (target && targetAge >= timeout) {
    outcome = { success: false, captureRatio: 1 };
    event = { kind: "timeout" };
  }
  if (!outcome) return { round, event: null, progress: clamp(dwellMs / hold, 0, 1), newCatch: false };
  round.window = [...prev.window, outcome].slice(-6);
  const n = nextFireflyLevel(round.level, round.window);
  if (n !== round.level) {
    round.level = n;
    round.peak = Math.max(round.peak, n);
    round.changes += 1;
    round.window = [];
  }
  round.queue = [...prev.queue];
  beginCatch(round, input.now, random);
  return { round, event, progress: 0, newCatch: true };
}
