// The seven AI racers of the flight race: a small deterministic model in
// fixed 10 ms ticks on the race clock. Each racer holds a lane in a corridor
// around the route, slows for bends, follows or overtakes whoever is ahead
// (the player included), makes a scheduled small mistake now and then, and
// stops or slides aside instead of flying into the ground. Every tick makes
// new records; a tick reads the previous tick's states of the others.
import { clamp } from "../../math";
import {
  aircraftCollisionBodies,
  collidersNearSegment,
  routeCheckpoints,
  routeHeadingAt,
  routeLength,
  routePointAt,
  sweepAircraftCollision,
  terrainLandmarks,
  type Collider,
  type CrashKind,
  type FlightPose,
  type FlightTerrainId,
  type Landmark,
} from "../world/index";
import { frac } from "../world/scalar";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { gateNumber, wrapAngle } from "./guidance";
import {
  aiRacerSpeed,
  collisionPenaltyMs,
  detectCheckpointCrossings,
  gatePlaneCrossing,
  gateWindowMeters,
  raceLaps,
  raceProgressLaps,
  type RaceGate,
  type Vec3,
} from "./rules";

export interface AiRosterEntry {
  id: string;
  name: string;
  aircraft: AircraftId;
  colour: number;
  colourText: string;
}

const rosterEntry = (id: string, name: string, aircraft: AircraftId, colour: number): AiRosterEntry => ({
  id,
  name,
  aircraft,
  colour,
  colourText: `#${colour.toString(16).padStart(6, "0")}`,
});

export const aiRacerRoster: readonly AiRosterEntry[] = [
  rosterEntry("ai-1", "赤隼", "fighter", 0xc94e42),
  rosterEntry("ai-2", "蓝鲸", "jetliner", 0x3f71a8),
  rosterEntry("ai-3", "白鹭", "seaplane", 0xe4ddd0),
  rosterEntry("ai-4", "山鹰", "twinProp", 0x6d7d48),
  rosterEntry("ai-5", "蜂鸟", "helicopter", 0xe1a23c),
  rosterEntry("ai-6", "夜航", "fighter", 0x313b49),
  rosterEntry("ai-7", "银翼", "twinProp", 0xb9c2c6),
];

/** Start lane (× 5 m) and corridor share of each racer. */
export const aiStartLaneFactors: readonly number[] = [-0.62, 0.55, -0.35, 0.4, -0.8, 0.85, 0.08];

export const aiTickMs = 10;
const rejoinMs = 1800;
const laneRate = 8;

export type AiIntention = "cruise" | "corner" | "overtake-left" | "overtake-right" | "follow" | "recover" | "blocked" | "crashed" | "finished";

export interface AiGateEvent {
  checkpointIndex: number;
  checkpointNumber: number;
  passedCheckpoints: number;
  atMs: number;
  position: FlightPose;
}

export interface AiCollisionEvent {
  atMs: number;
  reason: CrashKind;
  penaltyMs: number;
  position: Vec3;
  recoveredAtMs?: number;
  respawnPosition?: Vec3;
}

export interface AiRacerState {
  racerIndex: number;
  /** Route progress before the start line (≤ 0), race progress in laps afterwards. */
  progress: number;
  /** Route progress in laps, growing without wrap (absent: `progress`). */
  routeProgress?: number;
  hasStarted: boolean;
  checkpointsPassed: number;
  gateEvents: AiGateEvent[];
  collisionEvents: AiCollisionEvent[];
  penaltyMs: number;
  crashUntilMs: number;
  crashReason: CrashKind | null;
  safePose: FlightPose | null;
  safeRouteProgress: number;
  safeLaneOffset: number;
  currentSpeed: number;
  laneOffset: number;
  targetLaneOffset: number;
  laneVelocity: number;
  intention: AiIntention;
  recoverUntilMs: number;
  nextMistakeAtMs: number;
  nextDecisionAtMs: number;
  rejoinUntilMs: number;
  pendingTimeMs: number;
  simulatedThroughMs: number | null;
  pose: FlightPose | null;
  poseTerrain: FlightTerrainId | null;
  finishedAt: number | null;
}

interface ContextBase {
  terrain: FlightTerrainId;
  playerAircraft: AircraftId;
  routeLength: number;
  player: { progress: number; x: number; y: number; z: number };
  obstacles?: readonly Landmark[] | null;
  colliders?: readonly Collider[] | null;
  totalLaps?: number;
}

export interface AiTickContext extends ContextBase {
  dtMs: number;
  clockStartMs: number;
}

export interface AiFlushContext extends ContextBase {
  clockEndMs: number;
}

// ---- per-terrain caches ----------------------------------------------------

interface Course {
  length: number;
  landmarks: Landmark[];
  gates: RaceGate[];
  gateHeadings: number[];
  points: Map<number, Vec3>;
  curvature: Float64Array;
}

const courses = new Map<FlightTerrainId, Course>();
const curvatureSamples = 1024;
const roundedPointsPerLap = 288;

function courseOf(terrain: FlightTerrainId, length?: number): Course {
  let course = courses.get(terrain);
  const L = length !== undefined && Number.isFinite(length) && length > 0 ? length : (course?.length ?? routeLength(terrain));
  if (!course || Math.abs(course.length - L) > 0.01) {
    const gates = routeCheckpoints(terrain);
    const curvature = new Float64Array(curvatureSamples);
    for (let i = 0; i < curvatureSamples; i += 1) {
      const a = i / curvatureSamples;
      curvature[i] = wrapAngle(routeHeadingAt(a + 12 / L, terrain) - routeHeadingAt(a - 12 / L, terrain)) / 24;
    }
    course = {
      length: L,
      landmarks: course?.landmarks ?? terrainLandmarks(terrain),
      gates,
      gateHeadings: gates.map((g) => routeHeadingAt(g.progress, terrain)),
      points: course?.points ?? new Map(),
      curvature,
    };
    courses.set(terrain, course);
  }
  return course;
}

/** The route point at a progress rounded to 1/288 lap (cached). */
function roundedRoutePoint(course: Course, terrain: FlightTerrainId, progress: number): Vec3 {
  const index = ((Math.round(progress * roundedPointsPerLap) % roundedPointsPerLap) + roundedPointsPerLap) % roundedPointsPerLap;
  let point = course.points.get(index);
  if (!point) {
    point = routePointAt(index / roundedPointsPerLap, terrain);
    course.points.set(index, point);
  }
  return point;
}

/** Route curvature in rad/m at a progress, interpolated with wrap-around. */
function curvatureAt(course: Course, progress: number): number {
  const s = frac(progress) * curvatureSamples;
  const i = Math.floor(s) % curvatureSamples;
  const f = s - Math.floor(s);
  return course.curvature[i]! * (1 - f) + course.curvature[(i + 1) % curvatureSamples]! * f;
}

// ---- racers ------------------------------------------------------------------

export function createAiRacers(playerAircraft: AircraftId, startProgress = 0): AiRacerState[] {
  const speed = aircraftCatalogue[playerAircraft].speed;
  return aiRacerRoster.map((_, i) => {
    const progress = startProgress - (i + 1) * 0.012;
    const lane = aiStartLaneFactors[i]! * 5;
    return {
      racerIndex: i,
      progress,
      hasStarted: progress >= 0,
      checkpointsPassed: Math.max(0, Math.floor(progress * 24)),
      gateEvents: [],
      collisionEvents: [],
      penaltyMs: 0,
      crashUntilMs: 0,
      crashReason: null,
      safePose: null,
      safeRouteProgress: startProgress,
      safeLaneOffset: lane,
      currentSpeed: aiRacerSpeed(speed, i),
      laneOffset: lane,
      targetLaneOffset: lane,
      laneVelocity: 0,
      intention: "cruise",
      recoverUntilMs: 0,
      nextMistakeAtMs: 12_000 + i * 3700,
      nextDecisionAtMs: 0,
      rejoinUntilMs: 0,
      pendingTimeMs: 0,
      simulatedThroughMs: null,
      pose: null,
      poseTerrain: null,
      finishedAt: null,
    };
  });
}

const routeProgressOf = (racer: AiRacerState) => racer.routeProgress ?? racer.progress;

function computedPose(course: Course, terrain: FlightTerrainId, r: number, lane: number, laneVelocity: number, speed: number): FlightPose {
  const p = routePointAt(r, terrain);
  const q = routePointAt(r + 12 / course.length, terrain);
  const h = routeHeadingAt(r, terrain);
  return {
    x: p.x + Math.cos(h) * lane,
    y: p.y + 2 * Math.sin(r * 12 * Math.PI),
    z: p.z + Math.sin(h) * lane,
    heading: h + Math.atan2(laneVelocity, Math.max(10, speed)),
    pitch: clamp(Math.atan2(q.y - p.y, Math.hypot(q.x - p.x, q.z - p.z)), -0.24, 0.24),
    bank: clamp(-curvatureAt(course, r) * speed * 3, -0.42, 0.42),
  };
}

/** A racer's pose: the stored one for that terrain, else the one of its progress and lane. */
export function aiRacerPose(racer: AiRacerState, terrain: FlightTerrainId): FlightPose {
  if (racer.pose && racer.poseTerrain === terrain) return racer.pose;
  return computedPose(courseOf(terrain), terrain, routeProgressOf(racer), racer.laneOffset, racer.laneVelocity, racer.currentSpeed);
}

export function aiRacerStatus(racer: AiRacerState, totalLaps = raceLaps) {
  return {
    checkpointsPassed: racer.checkpointsPassed,
    totalCheckpoints: totalLaps * 24,
    nextCheckpointNumber: gateNumber((racer.checkpointsPassed + 1) % 24),
    lap: Math.min(totalLaps, Math.floor(racer.checkpointsPassed / 24) + 1),
    collisionCount: racer.collisionEvents.length,
    penaltyMs: racer.penaltyMs,
    finishedAt: racer.finishedAt,
    crashed: racer.intention === "crashed",
    gateEvents: racer.gateEvents.map((e) => ({ ...e })),
    collisionEvents: racer.collisionEvents.map((e) => ({ ...e })),
  };
}

/** Half-width of a racer's corridor around the route at a progress. */
export function aiCorridorHalfWidth(terrain: FlightTerrainId, progress: number, length: number, playerSpeed: number): number {
  if (terrain === "factory") return 6;
  const f = frac(24 * progress);
  const g = (Math.min(f, 1 - f) * length) / 24;
  return 6 + clamp((Math.max(0, g - 40) / (1.1 * playerSpeed)) * 8, 0, 16);
}

// ---- collision ------------------------------------------------------------------

// Poses recently found clear, newest last (identity matters, not the values):
// a racer's pose of the last tick is tested again in place at the next one.
// Each keeps the sweep it was found clear in (never changed once made) and
// the lengths its lists had then.
const clearMemory: { pose: FlightPose; sweep: Sweep; obstacleCount: number; colliderCount: number }[] = [];
const clearMemorySize = 64;
const noColliders: readonly Collider[] = [];

interface Sweep {
  terrain: FlightTerrainId;
  aircraft: AircraftId;
  obstacles: readonly Landmark[];
  colliders: readonly Collider[];
}

function isRememberedClear(pose: FlightPose, s: Sweep): boolean {
  for (let i = clearMemory.length - 1; i >= 0; i -= 1) {
    const entry = clearMemory[i]!;
    if (entry.pose !== pose) continue;
    const r = entry.sweep;
    return (
      r.terrain === s.terrain &&
      r.aircraft === s.aircraft &&
      r.obstacles === s.obstacles &&
      entry.obstacleCount === s.obstacles.length &&
      r.colliders === s.colliders &&
      entry.colliderCount === s.colliders.length
    );
  }
  return false;
}

function rememberClear(pose: FlightPose, s: Sweep): void {
  if (clearMemory.length >= clearMemorySize) clearMemory.shift();
  clearMemory.push({ pose, sweep: s, obstacleCount: s.obstacles.length, colliderCount: s.colliders.length });
}

/** The swept test of a racer from one pose to another (the same pose: in place). */
function aiCollision(previous: FlightPose, next: FlightPose, s: Sweep): CrashKind | null {
  const startClear = isRememberedClear(previous, s);
  if (previous === next && startClear) return null;
  const near = s.colliders.length ? collidersNearSegment(s.colliders, previous, next) : noColliders;
  const hit = sweepAircraftCollision(next, s.terrain, s.obstacles, s.aircraft, previous, near, startClear);
  if (!hit) rememberClear(next, s);
  return hit;
}

// ---- traffic ----------------------------------------------------------------------

interface TrafficMember {
  progress: number;
  lane: number;
  speed: number;
  halfSpan: number;
  length: number;
}

const bodyLength = (id: AircraftId) => aircraftCollisionBodies[id].noseLength + aircraftCollisionBodies[id].tailLength;

/** The player as a member of the traffic, when close to the route (placed by its progress, unwrapped later). */
function playerTraffic(ctx: ContextBase, course: Course): TrafficMember | null {
  const player = ctx.player;
  if (!player || !Number.isFinite(player.progress)) return null;
  const p = routePointAt(player.progress, ctx.terrain);
  const h = routeHeadingAt(player.progress, ctx.terrain);
  const dx = player.x - p.x;
  const dz = player.z - p.z;
  const lateral = dx * Math.cos(h) + dz * Math.sin(h);
  const along = dx * Math.sin(h) - dz * Math.cos(h);
  if (!(Math.abs(lateral) < 95 && Math.abs(along) <= 100 && Math.abs(player.y - p.y) <= 25)) return null;
  return {
    progress: player.progress + along / course.length,
    lane: lateral,
    speed: aircraftCatalogue[ctx.playerAircraft].speed,
    halfSpan: aircraftCollisionBodies[ctx.playerAircraft].halfSpan,
    length: bodyLength(ctx.playerAircraft),
  };
}

function trafficFor(racer: AiRacerState, racers: readonly AiRacerState[], player: TrafficMember | null): TrafficMember[] {
  const u = routeProgressOf(racer);
  const unwrap = (p: number) => p - Math.round(p - u);
  const members: TrafficMember[] = [];
  for (const other of racers) {
    if (other === racer || other.racerIndex === racer.racerIndex || other.intention === "finished") continue;
    const aircraft = aiRacerRoster[other.racerIndex]!.aircraft;
    members.push({
      progress: unwrap(routeProgressOf(other)),
      lane: other.laneOffset,
      speed: other.currentSpeed,
      halfSpan: aircraftCollisionBodies[aircraft].halfSpan,
      length: bodyLength(aircraft),
    });
  }
  if (player) members.push({ ...player, progress: unwrap(player.progress) });
  return members;
}

// ---- one tick ------------------------------------------------------------------------

const interpolate = (a: number, b: number, f: number) => a + (b - a) * f;

function interpolatePose(a: FlightPose, b: FlightPose, f: number): FlightPose {
  return {
    x: interpolate(a.x, b.x, f),
    y: interpolate(a.y, b.y, f),
    z: interpolate(a.z, b.z, f),
    heading: a.heading + wrapAngle(b.heading - a.heading) * f,
    pitch: interpolate(a.pitch, b.pitch, f),
    bank: interpolate(a.bank, b.bank, f),
  };
}

interface TickEnv {
  ctx: ContextBase;
  course: Course;
  player: TrafficMember | null;
  sweep: (racer: AiRacerState) => Sweep;
  playerSpeed: number;
  laps: number;
}

function makeEnv(ctx: ContextBase): TickEnv {
  const course = courseOf(ctx.terrain, ctx.routeLength);
  const obstacles = ctx.obstacles ?? course.landmarks;
  const colliders = ctx.colliders ?? noColliders;
  const sweeps = new Map<AircraftId, Sweep>();
  return {
    ctx,
    course,
    player: playerTraffic(ctx, course),
    playerSpeed: aircraftCatalogue[ctx.playerAircraft].speed,
    laps: ctx.totalLaps ?? raceLaps,
    sweep: (racer) => {
      const aircraft = aiRacerRoster[racer.racerIndex]!.aircraft;
      let s = sweeps.get(aircraft);
      if (!s) {
        s = { terrain: ctx.terrain, aircraft, obstacles, colliders };
        sweeps.set(aircraft, s);
      }
      return s;
    },
  };
}

function crash(racer: AiRacerState, t: number, kind: CrashKind, pose: FlightPose, env: TickEnv): AiRacerState {
  return {
    ...racer,
    intention: "crashed",
    currentSpeed: 0,
    laneVelocity: 0,
    crashUntilMs: t + collisionPenaltyMs,
    crashReason: kind,
    penaltyMs: racer.penaltyMs + collisionPenaltyMs,
    collisionEvents: [...racer.collisionEvents, { atMs: t, reason: kind, penaltyMs: collisionPenaltyMs, position: { x: pose.x, y: pose.y, z: pose.z } }],
    pose,
    poseTerrain: env.ctx.terrain,
  };
}

function progressAfter(racer: AiRacerState, env: TickEnv): number {
  const route = routeProgressOf(racer);
  if (!racer.hasStarted) return Math.min(0, route);
  const pose = racer.pose ?? aiRacerPose(racer, env.ctx.terrain);
  return raceProgressLaps(pose, env.course.gates, racer.checkpointsPassed, env.laps, gateWindowMeters, (p) =>
    roundedRoutePoint(env.course, env.ctx.terrain, p),
  );
}

function respawn(racer: AiRacerState, tr: number, env: TickEnv): AiRacerState | null {
  const { course } = env;
  const terrain = env.ctx.terrain;
  const sweep = env.sweep(racer);
  const backs = [0, 12, 30, 60, 100];
  for (let k = 0; k < backs.length; k += 1) {
    const route = racer.safeRouteProgress - backs[k]! / course.length;
    const useSafe = k === 0 && racer.safePose !== null;
    const lane = useSafe ? racer.safeLaneOffset : 0;
    const pose = useSafe ? racer.safePose! : computedPose(course, terrain, route, 0, 0, 0);
    if (aiCollision(pose, pose, sweep)) continue;
    const events = racer.collisionEvents.slice();
    const last = events[events.length - 1];
    if (last) events[events.length - 1] = { ...last, recoveredAtMs: tr, respawnPosition: { x: pose.x, y: pose.y, z: pose.z } };
    const next: AiRacerState = {
      ...racer,
      collisionEvents: events,
      routeProgress: route,
      laneOffset: lane,
      laneVelocity: 0,
      pose,
      poseTerrain: terrain,
      currentSpeed: 0,
      targetLaneOffset: 0,
      intention: "recover",
      crashReason: null,
      rejoinUntilMs: tr + rejoinMs,
      nextDecisionAtMs: tr,
    };
    next.progress = progressAfter(next, env);
    return next;
  }
  return null;
}

/** The gates a tick's move from `previous` to `next` passed; `racer` is the tick's own new state, which it completes (its progress) and returns. */
function processGates(racer: AiRacerState, previous: FlightPose, next: FlightPose, t: number, dt: number, env: TickEnv, oldRoute: number, oldLane: number): AiRacerState {
  const { course } = env;
  const terrain = env.ctx.terrain;
  let state = racer;
  if (!state.hasStarted) {
    const start = gatePlaneCrossing({ previous, current: next, checkpoint: course.gates[0]!, heading: course.gateHeadings[0]!, horizontalRadius: 22, verticalRadius: 22 });
    if (start.passed) state = { ...state, hasStarted: true };
  }
  if (!state.hasStarted) {
    state.progress = Math.min(0, routeProgressOf(state));
    return state;
  }
  const routePoint = (p: number) => roundedRoutePoint(course, terrain, p);
  const found = detectCheckpointCrossings({
    previous,
    current: next,
    checkpoints: course.gates,
    passedCheckpoints: state.checkpointsPassed,
    headingAtCheckpoint: (i) => course.gateHeadings[i]!,
    totalLaps: env.laps,
    routePointAt: routePoint,
  });
  if (found.crossings.length > 0) {
    const events = state.gateEvents.slice();
    const total = course.gates.length * env.laps;
    let finish: { fraction: number } | null = null;
    for (const crossing of found.crossings) {
      events.push({
        checkpointIndex: crossing.checkpointIndex,
        checkpointNumber: gateNumber(crossing.checkpointIndex, course.gates.length),
        passedCheckpoints: crossing.passedCheckpoints,
        atMs: t + dt * crossing.frameFraction,
        position: interpolatePose(previous, next, crossing.frameFraction),
      });
      if (crossing.passedCheckpoints >= total) finish = { fraction: crossing.frameFraction };
    }
    state = {
      ...state,
      gateEvents: events,
      checkpointsPassed: found.passedCheckpoints,
      safePose: next,
      safeRouteProgress: routeProgressOf(state),
      safeLaneOffset: state.laneOffset,
    };
    if (finish) {
      const f = finish.fraction;
      state = {
        ...state,
        finishedAt: t + dt * f,
        intention: "finished",
        pose: interpolatePose(previous, next, f),
        routeProgress: interpolate(oldRoute, routeProgressOf(state), f),
        laneOffset: interpolate(oldLane, state.laneOffset, f),
      };
    }
  }
  state.progress = progressAfter(state, env);
  return state;
}

function stepAiRacer(racer: AiRacerState, t: number, dt: number, others: readonly AiRacerState[], env: TickEnv): AiRacerState {
  if (racer.intention === "finished") return racer;
  const { course, ctx } = env;
  const terrain = ctx.terrain;
  if (racer.intention === "crashed") {
    if (t + dt < racer.crashUntilMs) return racer;
    const tr = Math.max(t, racer.crashUntilMs);
    const back = respawn(racer, tr, env);
    if (!back) return racer;
    const rest = t + dt - tr;
    return rest > 1e-8 ? stepAiRacer(back, tr, rest, others, env) : back;
  }
  const index = racer.racerIndex;
  const own = aiRacerRoster[index]!.aircraft;
  const ownBody = aircraftCollisionBodies[own];
  const ownLength = bodyLength(own);
  const sweep = env.sweep(racer);
  const L = course.length;
  const dts = dt / 1000;

  // 3. static check
  const current = aiRacerPose(racer, terrain);
  const stuck = aiCollision(current, current, sweep);
  if (stuck) return crash(racer, t, stuck, current, env);

  // 4.–5. bends and speed targets
  const u = routeProgressOf(racer);
  const c0 = curvatureAt(course, u);
  const cmax = Math.max(Math.abs(c0), Math.abs(curvatureAt(course, u + 60 / L)), Math.abs(curvatureAt(course, u + 130 / L)));
  const severity = clamp(cmax / 0.003, 0, 1);
  const base = aiRacerSpeed(env.playerSpeed, index);
  const turnLimit = (aircraftCatalogue[own].turnRate * 0.82) / Math.max(1e-5, cmax);
  let targetSpeed = Math.min(base * (1.055 - 0.16 * severity), turnLimit);

  // 6. corridor and blocker
  const S = aiCorridorHalfWidth(terrain, u, L, env.playerSpeed);
  const traffic = trafficFor(racer, others, env.player);
  let blocker: TrafficMember | null = null;
  let blockerGap = Infinity;
  for (const m of traffic) {
    const gap = (m.progress - u) * L;
    if (gap > 0 && gap < 105 && Math.abs(m.lane - racer.laneOffset) < m.halfSpan + ownBody.halfSpan + 2 && gap < blockerGap) {
      blocker = m;
      blockerGap = gap;
    }
  }

  // 7. mistakes
  let recoverUntilMs = racer.recoverUntilMs;
  let nextMistakeAtMs = racer.nextMistakeAtMs;
  if (t >= nextMistakeAtMs) {
    recoverUntilMs = t + 1200 + (index % 3) * 350;
    nextMistakeAtMs = t + 34_000 + index * 1700;
  }
  const mistaken = t < recoverUntilMs;
  const rejoining = t < racer.rejoinUntilMs || racer.intention === "blocked";

  // 8.–10. decision
  let targetLane = racer.targetLaneOffset;
  let intention = racer.intention;
  let nextDecisionAtMs = racer.nextDecisionAtMs;
  if (t >= racer.nextDecisionAtMs || racer.intention === "blocked") {
    nextDecisionAtMs = t + 180;
    targetLane = aiStartLaneFactors[index]! * S * 0.62 + Math.sign(c0) * S * severity * 0.2;
    intention = severity > 0.4 ? "corner" : "cruise";
    if (blocker && targetSpeed >= blocker.speed - 1 && !rejoining) {
      const b = blocker;
      const usable = [-S, S].filter(
        (lane) =>
          Math.abs(lane - b.lane) >= b.halfSpan + ownBody.halfSpan + 3 &&
          traffic.every((m) => Math.abs(m.progress - u) * L > 80 || Math.abs(m.lane - lane) >= m.halfSpan + ownBody.halfSpan + 3),
      );
      if (usable.length > 0) {
        const lane = usable.reduce((best, lane) => (Math.abs(lane - racer.laneOffset) < Math.abs(best - racer.laneOffset) ? lane : best));
        targetLane = lane;
        intention = lane < 0 ? "overtake-left" : "overtake-right";
      } else {
        targetLane = clamp(b.lane, -S, S);
        intention = "follow";
      }
    }
    if (mistaken) {
      targetLane += index % 2 === 1 ? 1.8 : -1.8;
      intention = "recover";
    }
    if (rejoining) {
      targetLane = 0;
      intention = "recover";
    }
  }

  // 11.–12. speed
  if (mistaken) targetSpeed *= 0.9;
  if (rejoining) targetSpeed = Math.min(targetSpeed, 0.65 * base);
  const tau = targetSpeed < racer.currentSpeed ? 0.55 : 1.6;
  let speed = racer.currentSpeed + (targetSpeed - racer.currentSpeed) * (1 - Math.exp(-dts / tau));
  speed = Math.min(speed, turnLimit);

  // 13. lane
  const laneGoal = clamp(targetLane, -S, S);
  const step = laneRate * dts;
  let lane = racer.laneOffset + clamp(laneGoal - racer.laneOffset, -step, step);

  // 14. keeping distance
  if (blocker && Math.abs(blocker.lane - lane) < blocker.halfSpan + ownBody.halfSpan + 3) {
    const gap = (blocker.progress - u) * L;
    const clearance = Math.max(23, (blocker.length + ownLength) / 2 + 3);
    speed = Math.min(speed, Math.max(0, blocker.speed + (gap - clearance - 14) * 0.45));
    speed = Math.min(speed, Math.max(0, (gap - clearance) / dts));
  }

  // 15. advance
  const nextRoute = u + (Math.max(0, speed) * dts) / L;
  const S2 = aiCorridorHalfWidth(terrain, nextRoute, L, env.playerSpeed);
  lane = clamp(lane, -S2, S2);
  const laneVelocity = (lane - racer.laneOffset) / dts;
  const advanced = {
    routeProgress: nextRoute,
    laneOffset: lane,
    laneVelocity,
    currentSpeed: speed,
    targetLaneOffset: targetLane,
    intention,
    recoverUntilMs,
    nextMistakeAtMs,
    nextDecisionAtMs,
  };

  // 16. move check (one new state a tick when the way is clear: seven racers tick a hundred times a second)
  const nextPose = computedPose(course, terrain, nextRoute, lane, laneVelocity, speed);
  if (!aiCollision(current, nextPose, sweep)) {
    return processGates({ ...racer, ...advanced, pose: nextPose, poseTerrain: terrain }, current, nextPose, t, dt, env, u, racer.laneOffset);
  }
  const moved: AiRacerState = { ...racer, ...advanced };
  const slid = racer.laneOffset + clamp(-racer.laneOffset, -step, step);
  const shift = slid - racer.laneOffset;
  const h = routeHeadingAt(u, terrain);
  const shifted: FlightPose = { ...current, x: current.x + Math.cos(h) * shift, z: current.z + Math.sin(h) * shift };
  const blockedState = { ...moved, routeProgress: u, currentSpeed: 0, targetLaneOffset: 0, rejoinUntilMs: t + rejoinMs };
  if (shift !== 0 && !aiCollision(current, shifted, sweep)) {
    return processGates(
      { ...blockedState, laneOffset: slid, laneVelocity: shift / dts, intention: "recover", pose: shifted, poseTerrain: terrain },
      current,
      shifted,
      t,
      dt,
      env,
      u,
      racer.laneOffset,
    );
  }
  return { ...blockedState, laneOffset: racer.laneOffset, laneVelocity: 0, intention: "blocked", pose: current, poseTerrain: terrain };
}

// ---- advancing --------------------------------------------------------------------------

const usableLength = (length: number) => Number.isFinite(length) && length > 0;

/** Advances the racers by whole 10 ms ticks of race time. */
export function stepAiRacers(racers: readonly AiRacerState[], ctx: AiTickContext): AiRacerState[] {
  if (racers.length === 0 || !Number.isFinite(ctx.dtMs) || ctx.dtMs <= 0 || !usableLength(ctx.routeLength)) return racers.map((r) => ({ ...r }));
  const env = makeEnv(ctx);
  const pending = racers[0]!.pendingTimeMs;
  const total = pending + ctx.dtMs;
  const ticks = Math.floor((total + 1e-7) / aiTickMs);
  const origin = ctx.clockStartMs - pending;
  let states = racers.slice();
  for (let k = 0; k < ticks; k += 1) {
    const t = origin + aiTickMs * k;
    const previous = states;
    states = previous.map((r) => stepAiRacer(r, t, aiTickMs, previous, env));
  }
  const left = Math.max(0, total - aiTickMs * ticks);
  return states.map((r) => ({ ...r, pendingTimeMs: left, simulatedThroughMs: origin + aiTickMs * ticks }));
}

/** Advances the racers by the remaining partial tick up to `clockEndMs` (at the end of a session). */
export function flushAiRacers(racers: readonly AiRacerState[], ctx: AiFlushContext): AiRacerState[] {
  const s = racers[0]?.simulatedThroughMs;
  if (s === null || s === undefined || !Number.isFinite(ctx.clockEndMs) || !usableLength(ctx.routeLength)) return racers.map((r) => ({ ...r }));
  const remaining = Math.min(racers[0]!.pendingTimeMs, Math.max(0, ctx.clockEndMs - s));
  if (remaining <= 1e-8) return racers.map((r) => ({ ...r }));
  const env = makeEnv(ctx);
  return racers.map((r) => ({ ...stepAiRacer(r, s, remaining, racers, env), pendingTimeMs: r.pendingTimeMs - remaining, simulatedThroughMs: s + remaining }));
}
