// Air combat: the pure rules shared by the simulation, the drawing and the
// session — threat curve, spawn schedule and caps, enemy and drop choice,
// spawn bearing, throttle curve, radar projection, the laser ray and the
// geometric helpers. Nothing here keeps state. Every function that draws a
// random number takes a source (`() => number` in [0, 1)), `Math.random` by
// default, so tests can script the draws.

export type RandomFn = () => number;

export type EnemyKind = "scout" | "tracker" | "turret" | "shield" | "splitter" | "boss";
export type PowerUpKind =
  | "laser"
  | "spread"
  | "homing"
  | "pierce"
  | "ring"
  | "drone"
  | "shield"
  | "slow"
  | "repair"
  | "magnet"
  | "rapid"
  | "emp";

export interface Point {
  x: number;
  y: number;
}

export const playerRadius = 27;
export const minimumSpeedLimit = 310;
export const maximumSpeedLimit = 930;
export const defaultSpeedLimit = 620;
export const laserDamagePerSecond = 120;
export const enemyHashCell = 180;
export const reducedEffectsThresholds = Object.freeze({ projectiles: 280, enemies: 58, particles: 240 });
export const sustainedTravelMs = 1200;
export const directionalSpawnHalfAngle = 0.195 * Math.PI;

const TAU = Math.PI * 2;

export function clamp(x: number, low: number, high: number): number {
  return Math.min(Math.max(x, low), high);
}

export function wrapAngle(a: number): number {
  return ((((a + Math.PI) % TAU) + TAU) % TAU) - Math.PI;
}

export function approachAngle(current: number, target: number, k: number): number {
  return current + wrapAngle(target - current) * clamp(k, 0, 1);
}

/** A facing: 0 is the top of the screen, growing clockwise. */
export function headingOf(dx: number, dy: number): number {
  return Math.atan2(dy, dx) + Math.PI / 2;
}

export function randomBetween(a: number, b: number, random: RandomFn = Math.random): number {
  return a + random() * (b - a);
}

export function laserLength(width: number, height: number): number {
  return 1.12 * Math.hypot(width, height);
}

export function worldToScreen(point: Point, camera: Point, width: number, height: number): Point {
  return { x: width / 2 + point.x - camera.x, y: height / 2 + point.y - camera.y };
}

export function isOnScreen(p: Point, width: number, height: number, margin = 0): boolean {
  return p.x >= -margin && p.x <= width + margin && p.y >= -margin && p.y <= height + margin;
}

const seconds = (elapsedMs: number) => Math.max(0, elapsedMs) / 1000;

export function updateSustainedHeading(args: {
  currentHeading: number;
  nextHeading: number;
  sustainedMs: number;
  deltaMs: number;
  throttle: number;
}): { heading: number; sustainedMs: number } {
  const broken = args.throttle < 0.52 || Math.abs(wrapAngle(args.nextHeading - args.currentHeading)) > 0.42;
  return { heading: args.nextHeading, sustainedMs: broken ? 0 : args.sustainedMs + Math.max(0, args.deltaMs) };
}

export function spawnBearing(args: {
  movementHeading: number;
  sustainedHeadingMs: number;
  spawnSequence: number;
  random?: RandomFn;
}): { bearing: number; directional: boolean } {
  const random = args.random ?? Math.random;
  const r = random();
  if (args.sustainedHeadingMs >= sustainedTravelMs && args.spawnSequence % 3 !== 2) {
    return { bearing: args.movementHeading + (2 * r - 1) * directionalSpawnHalfAngle, directional: true };
  }
  return { bearing: r * TAU, directional: false };
}

export function projectToRadar(args: {
  offsetX: number;
  offsetY: number;
  detectionRange: number;
  displayRadius: number;
}): { x: number; y: number; clamped: boolean } {
  const d = Math.hypot(args.offsetX, args.offsetY);
  if (!(d > 0)) return { x: 0, y: 0, clamped: false };
  const scale = (Math.min(1, d / Math.max(1, args.detectionRange)) * args.displayRadius) / d;
  return { x: args.offsetX * scale, y: args.offsetY * scale, clamped: d > args.detectionRange };
}

export function throttleCurve(value: number, maximum: number, deadZone = 0.045): number {
  const z = clamp(deadZone, 0, 0.4);
  const r = clamp((clamp(value / Math.max(1, maximum), 0, 1) - z) / (1 - z), 0, 1);
  return r * r * (3 - 2 * r);
}

export function throttleFromCursor(args: {
  horizontalDistance: number;
  verticalDistance: number;
  horizontalMaximum: number;
  verticalMaximum: number;
}): number {
  return throttleCurve(
    Math.hypot(
      args.horizontalDistance / Math.max(1, args.horizontalMaximum),
      args.verticalDistance / Math.max(1, args.verticalMaximum),
    ),
    1,
  );
}

export function laserRay(args: {
  offsetX: number;
  offsetY: number;
  directionX: number;
  directionY: number;
  maximumDistance: number;
  targetRadius: number;
}): number | undefined {
  const p = args.offsetX * args.directionX + args.offsetY * args.directionY;
  if (p < 0 || p > args.maximumDistance) return undefined;
  return Math.abs(args.offsetX * args.directionY - args.offsetY * args.directionX) <= args.targetRadius ? p : undefined;
}

export function threatFactor(elapsedMs: number): number {
  const t = seconds(elapsedMs);
  return 1 + t / 48 + Math.pow(t / 210, 1.35);
}

export function threatLevel(elapsedMs: number): number {
  return Math.max(1, Math.floor(Math.max(0, elapsedMs) / 30000) + 1);
}

export function spawnIntervalSeconds(elapsedMs: number): number {
  const t = seconds(elapsedMs);
  const c = threatFactor(elapsedMs);
  return Math.max(0.3, 1.72 / Math.pow(c, 0.72)) * (1 + 0.43 * Math.max(0, 1 - t / 60));
}

export function enemyCap(elapsedMs: number): number {
  const t = seconds(elapsedMs);
  const n = Math.min(100, Math.floor(8 + 0.15 * t));
  return Math.max(5, Math.floor(n * (0.7 + 0.3 * Math.min(1, t / 60))));
}

const enemyMix: readonly { from: number; bounds: readonly number[] }[] = [
  { from: 100, bounds: [0.16, 0.39, 0.59, 0.8] },
  { from: 60, bounds: [0.2, 0.47, 0.68, 0.86] },
  { from: 30, bounds: [0.34, 0.82] },
  { from: 0, bounds: [0.72] },
];
const mixKinds: readonly EnemyKind[] = ["scout", "tracker", "turret", "shield", "splitter"];

export function pickEnemyType(elapsedMs: number, random: RandomFn = Math.random): EnemyKind {
  const r = random();
  const t = seconds(elapsedMs);
  const row = enemyMix.find((m) => t >= m.from)!;
  const at = row.bounds.findIndex((bound) => r < bound);
  return mixKinds[at < 0 ? row.bounds.length : at]!;
}

export function dropChance(elite: boolean, boss: boolean): number {
  return boss ? 1 : elite ? 0.72 : 0.28;
}

export const dropTable: readonly PowerUpKind[] = [
  "laser",
  "laser",
  "spread",
  "homing",
  "pierce",
  "ring",
  "drone",
  "shield",
  "slow",
  "repair",
  "magnet",
  "rapid",
  "emp",
];

export function pickDropType(health: number, random: RandomFn = Math.random): PowerUpKind {
  if (health <= 34) {
    const r = random();
    if (r < 0.3) return "repair";
    if (r < 0.5) return "shield";
  }
  return dropTable[Math.floor(random() * dropTable.length)] ?? "spread";
}
