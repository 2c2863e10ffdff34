// The traffic around the rider: cars, vans, buses and trucks in four lanes
// that follow one another, change lanes after a turn signal while always
// leaving two lanes free within any 18 m stretch, are recycled far ahead
// once they fall behind, and are overtaken (closely or not) or hit. Pure
// functions over a mutable vehicle list that the racer state owns; the only
// variation is `racerHash`, so equal inputs give equal traffic.
//
// Positions are relative to the rider (`distanceAhead` in metres, lateral x
// as in the catalogue); times are on the driving clock.
import {
  densityFor,
  laneAt,
  laneCentersMeters,
  laneIndexOf,
  motorcycleFor,
  nearMissClearanceMeters,
  racerHash,
  trafficSpawnOrder,
  trafficTypes,
  turnSignalLeadMs,
  type TrafficType,
} from "./catalogue";

export interface OvertakeAttempt {
  serial: number;
  minimumClearanceMeters: number;
  lateralOffsetMeters: number;
  collided: boolean;
  completed: boolean;
}

export interface TrafficVehicle {
  id: string;
  type: TrafficType;
  laneX: number;
  targetLaneX: number;
  plannedLaneX?: number;
  plannedLaneChangeDurationMs?: number;
  speedMps: number;
  baseSpeedMps: number;
  distanceAhead: number;
  nextLaneChangeAtMs: number;
  laneChangeFromX: number;
  laneChangeStartedAtMs: number;
  laneChangeDurationMs: number;
  lateralSpeedMps: number;
  serial: number;
  turnSignal: "left" | "right" | null;
  signalStartedAtMs?: number;
  overtakeAttempt?: OvertakeAttempt;
}

export interface OvertakeEvent {
  playerSpeedMps: number;
  relativeSpeedMps: number;
  clearanceMeters: number;
  lateralOffsetMeters: number;
  nearMiss: boolean;
  bonus: number;
}

export interface TrafficStepResult {
  overtakes: number;
  nearMisses: number;
  overtakeEvents: OvertakeEvent[];
  collisionVehicleId?: string;
}

export interface TrafficStepOptions {
  playerLength?: number;
  previousPlayerLaneX?: number;
  trafficDifficulty?: string;
  speedLimitKph?: number;
  playerCollided?: boolean;
  allowOvertakes?: boolean;
}

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);
const spec = (v: Pick<TrafficVehicle, "type">) => trafficTypes[v.type] ?? trafficTypes.sedan;

/** The number after "traffic-"; 1 when it is missing, zero or not a number. */
export function serialBase(vehicle: Pick<TrafficVehicle, "id">): number {
  const n = Number(String(vehicle.id).slice("traffic-".length));
  return Number.isFinite(n) && n !== 0 && String(vehicle.id).startsWith("traffic-") ? n : 1;
}

/** One step per 90 s of driving plus one per 9 km, scaled and bounded by density. */
export function trafficDifficultyAt(elapsedMs: number, distanceMeters: number, density: string = "standard"): number {
  const r = Math.max(0, elapsedMs) / 90000 + Math.max(0, distanceMeters) / 9000;
  if (density === "relaxed") return clamp(1 + 0.45 * r, 1, 2.2);
  if (density === "busy") return clamp(2.6 + r, 2.6, 5);
  return clamp(1 + r, 1, 5);
}

const laneSpeedShare = [0.84, 0.66, 0.4, 0.2];

/** Cruising speed of a type in the lane of x; the leftmost lane is the fast lane. */
export function trafficSpeedForLane(type: TrafficType, seed: number, x: number): number {
  const t = trafficTypes[type];
  const fraction = laneSpeedShare[laneIndexOf(x)] + (racerHash(seed) - 0.5) * 0.2;
  return clamp(t.minimumSpeedMps + (t.maximumSpeedMps - t.minimumSpeedMps) * fraction, t.minimumSpeedMps, t.maximumSpeedMps);
}

/** Every fourth gap is a close pair of 7 m, the others 46..56 m, scaled by density. */
export function trafficGap(index: number, seed: number, density: string = "standard"): number {
  const base = ((index % 4) + 4) % 4 === 3 ? 7 : 46 + 10 * racerHash(seed);
  return base * densityFor(density).gapScale;
}

export function createInitialTraffic(count = 12, density: string = "standard"): TrafficVehicle[] {
  const n = Math.max(1, Math.floor(Number.isFinite(count) ? count : 1));
  const scale = densityFor(density).laneChangeIntervalScale;
  const out: TrafficVehicle[] = [];
  let distance = 38;
  for (let i = 0; i < n; i++) {
    if (i > 0) distance += trafficGap(i, i + 82, density);
    const type = trafficSpawnOrder[i % 10];
    const lane = laneAt(3 * i);
    const speed = trafficSpeedForLane(type, i + 31, lane);
    out.push({
      id: `traffic-${i + 1}`,
      type,
      laneX: lane,
      targetLaneX: lane,
      speedMps: speed,
      baseSpeedMps: speed,
      distanceAhead: distance,
      nextLaneChangeAtMs: (2400 + 5600 * racerHash(i + 117)) * scale,
      laneChangeFromX: lane,
      laneChangeStartedAtMs: 0,
      laneChangeDurationMs: 0,
      lateralSpeedMps: 0,
      serial: 0,
      turnSignal: null,
    });
  }
  return out;
}

/** Bit of the lane index of x (one of four bits). */
const laneBit = (x: number) => 1 << laneIndexOf(x);

/** The lanes a vehicle holds, changes to or has announced, as lane bits. */
const laneBitsOf = (v: TrafficVehicle): number =>
  laneBit(v.laneX) | laneBit(v.targetLaneX) | (v.plannedLaneX === undefined ? 0 : laneBit(v.plannedLaneX));

const bitCount = (bits: number) => (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1);

/** Whether any lane position of the vehicle lies within `reach` of x. */
const nearLane = (v: TrafficVehicle, x: number, reach: number) =>
  Math.abs(v.laneX - x) <= reach ||
  Math.abs(v.targetLaneX - x) <= reach ||
  (v.plannedLaneX !== undefined && Math.abs(v.plannedLaneX - x) <= reach);

/** Whether the gaps ahead and behind in the lane of x are long enough for the vehicle. */
export function isLaneGapClear(vehicle: TrafficVehicle, x: number, vehicles: readonly TrafficVehicle[]): boolean {
  const me = spec(vehicle);
  for (const n of vehicles) {
    if (n === vehicle) continue;
    const other = spec(n);
    const reach = (me.width + other.width) * 0.58 + 0.35;
    if (!nearLane(n, x, reach)) continue;
    const g = n.distanceAhead - vehicle.distanceAhead;
    const h = (me.length + other.length) / 2;
    if (g >= 0) {
      if (!(g > h + 9 + Math.max(0, vehicle.speedMps - n.speedMps) * 0.8)) return false;
    } else if (!(-g > h + 7 + Math.max(0, n.speedMps - vehicle.speedMps) * 0.65)) {
      return false;
    }
  }
  return true;
}

/** At most two lanes taken within 18 m of `at`: the rider always has a free path. */
export function keepsFreeLane(vehicle: TrafficVehicle, x: number, vehicles: readonly TrafficVehicle[], at = vehicle.distanceAhead): boolean {
  let lanes = laneBit(x);
  for (const n of vehicles) {
    if (n === vehicle || Math.abs(n.distanceAhead - at) > 18) continue;
    lanes |= laneBitsOf(n);
  }
  return bitCount(lanes) <= 2;
}

/** A vehicle never changes lanes across the rider unless its rear is far enough ahead. */
export function isLaneChangeSafeForRider(
  vehicle: TrafficVehicle,
  newX: number,
  riderX: number,
  riderWidth: number,
  riderLength: number,
  riderSpeed: number,
  seconds: number,
): boolean {
  const me = spec(vehicle);
  const c = (me.width + riderWidth) / 2 + 0.6;
  if (riderX < Math.min(vehicle.laneX, newX) - c || riderX > Math.max(vehicle.laneX, newX) + c) return true;
  const g = vehicle.distanceAhead - (me.length + riderLength) / 2;
  if (g < 12) return false;
  const closing = riderSpeed - vehicle.speedMps;
  return closing <= 0 || g / closing >= seconds + 0.85;
}

export function chooseLaneChangeTarget(vehicle: TrafficVehicle, nowMs: number, vehicles: readonly TrafficVehicle[]): number {
  const from = laneIndexOf(vehicle.targetLaneX);
  const left = racerHash(vehicle.serial * 37 + nowMs * 0.0003 + serialBase(vehicle)) < 0.5;
  const candidate = laneCentersMeters[clamp(from + (left ? -1 : 1), 0, 3)];
  return isLaneGapClear(vehicle, candidate, vehicles) && keepsFreeLane(vehicle, candidate, vehicles) ? candidate : vehicle.targetLaneX;
}

export function clearLaneChangePlan(vehicle: TrafficVehicle): void {
  vehicle.turnSignal = null;
  vehicle.signalStartedAtMs = undefined;
  vehicle.plannedLaneX = undefined;
  vehicle.plannedLaneChangeDurationMs = undefined;
}

/** The nearest vehicle ahead whose lateral distance is below half the widths plus 0.22 m. */
export function findTrafficLeader(vehicle: TrafficVehicle, vehicles: readonly TrafficVehicle[]): TrafficVehicle | undefined {
  const me = spec(vehicle);
  let leader: TrafficVehicle | undefined;
  for (const n of vehicles) {
    if (n.id === vehicle.id || n.distanceAhead <= vehicle.distanceAhead) continue;
    if (Math.abs(n.laneX - vehicle.laneX) >= (me.width + spec(n).width) / 2 + 0.22) continue;
    if (!leader || n.distanceAhead < leader.distanceAhead) leader = n;
  }
  return leader;
}

export interface SweptClearance {
  clearance: number;
  lateralOffset: number;
  collided: boolean;
}

/**
 * Smallest lateral clearance while the footprints overlap along the road in
 * one step, from (u, offset0) to (d, offset1), distances and offsets linear
 * over the step; null when they do not overlap along the road.
 */
export function sweptClearance(u: number, offset0: number, d: number, offset1: number, halfLength: number, halfWidth: number): SweptClearance | null {
  let s: number, c: number;
  if (d === u) {
    if (!(Math.abs(u) < halfLength)) return null;
    s = 0;
    c = 1;
  } else {
    const f1 = (-halfLength - u) / (d - u);
    const f2 = (halfLength - u) / (d - u);
    s = Math.max(0, Math.min(f1, f2));
    c = Math.min(1, Math.max(f1, f2));
    if (!(s < c)) return null;
  }
  const os = offset0 + (offset1 - offset0) * s;
  const oc = offset0 + (offset1 - offset0) * c;
  const offset = os * oc < 0 ? 0 : Math.abs(oc) < Math.abs(os) ? oc : os;
  const clearance = Math.abs(offset) - halfWidth;
  return { clearance, lateralOffset: offset, collided: clearance < 0 };
}

export function separateSameLaneTraffic(vehicles: readonly TrafficVehicle[]): void {
  const sorted = [...vehicles].sort((a, b) => b.distanceAhead - a.distanceAhead);
  for (let i = 0; i < sorted.length; i++) {
    const front = sorted[i];
    const fs = spec(front);
    for (let j = i + 1; j < sorted.length; j++) {
      const back = sorted[j];
      const bs = spec(back);
      if (Math.abs(front.laneX - back.laneX) >= (fs.width + bs.width) * 0.48) continue;
      const gap = (fs.length + bs.length) / 2 + 1.8;
      if (front.distanceAhead - back.distanceAhead < gap) {
        back.distanceAhead = front.distanceAhead - gap;
        if (back.speedMps > front.speedMps) back.speedMps = front.speedMps;
      }
    }
  }
}

export function enforceFreeLane(vehicles: readonly TrafficVehicle[]): void {
  for (let iteration = 0; iteration < vehicles.length; iteration++) {
    const sorted = [...vehicles].sort((a, b) => b.distanceAhead - a.distanceAhead);
    let moved = false;
    for (let k = 1; k < sorted.length && !moved; k++) {
      const v = sorted[k];
      let lanes = laneBit(v.laneX);
      let any = false;
      let rearmost = Infinity;
      let slowest = Infinity;
      for (let j = 0; j < k; j++) {
        const o = sorted[j];
        if (o.distanceAhead - v.distanceAhead > 18) continue;
        any = true;
        lanes |= laneBit(o.laneX);
        if (o.distanceAhead < rearmost) rearmost = o.distanceAhead;
        if (o.speedMps < slowest) slowest = o.speedMps;
      }
      if (!any || bitCount(lanes) <= 2) continue;
      v.distanceAhead = rearmost - 18.75;
      v.speedMps = Math.min(v.speedMps, slowest);
      moved = true;
    }
    if (!moved) return;
  }
}

function separationPasses(vehicles: readonly TrafficVehicle[]): void {
  separateSameLaneTraffic(vehicles);
  enforceFreeLane(vehicles);
  separateSameLaneTraffic(vehicles);
  enforceFreeLane(vehicles);
}

function placeInLane(vehicle: TrafficVehicle, lane: number): void {
  vehicle.laneX = lane;
  vehicle.targetLaneX = lane;
  vehicle.laneChangeFromX = lane;
  vehicle.laneChangeStartedAtMs = 0;
  vehicle.laneChangeDurationMs = 0;
  vehicle.lateralSpeedMps = 0;
  clearLaneChangePlan(vehicle);
}

/** Recycles a vehicle far ahead, in a lane that keeps the rider's free path where it can. */
export function respawnTrafficAhead(vehicle: TrafficVehicle, nowMs: number, vehicles: readonly TrafficVehicle[], density: string = "standard"): void {
  vehicle.serial += 1;
  vehicle.overtakeAttempt = undefined;
  const base = serialBase(vehicle);
  const serial = vehicle.serial;
  const a = racerHash(serial * 53 + base);
  const c = Math.floor(4 * racerHash(serial * 71 + 9));
  let farthest = 0;
  for (const o of vehicles) if (o !== vehicle && o.distanceAhead > farthest) farthest = o.distanceAhead;
  const p = Math.max(160, farthest) + trafficGap(serial * vehicles.length + base - 1, serial * 67 + 21, density);
  let lane: number | null = null;
  for (let k = 0; k < 4; k++) {
    const candidate = laneAt(c + k);
    const index = laneIndexOf(candidate);
    const taken = vehicles.some((o) => o !== vehicle && laneIndexOf(o.laneX) === index && Math.abs(o.distanceAhead - p) <= 24);
    if (taken) continue;
    lane = candidate;
    if (keepsFreeLane(vehicle, candidate, vehicles, p)) break;
  }
  vehicle.distanceAhead = p;
  placeInLane(vehicle, lane ?? laneAt(c));
  vehicle.baseSpeedMps = vehicle.speedMps = trafficSpeedForLane(vehicle.type, serial * 89 + 17, vehicle.laneX);
  vehicle.nextLaneChangeAtMs = nowMs + (2400 + 5200 * a) * densityFor(density).laneChangeIntervalScale;
}

const easeLaneChange = (p: number) => p * p * p * (p * (6 * p - 15) + 10);

/** One driving sub-step of all traffic; moves the vehicles in place. */
export function stepTraffic(
  vehicles: TrafficVehicle[],
  dtSeconds: number,
  playerSpeedMps: number,
  nowMs: number,
  difficulty: number,
  playerLaneX: number,
  playerWidth = 0.76,
  options: TrafficStepOptions = {},
): TrafficStepResult {
  const playerLength = options.playerLength ?? 2.15;
  const previousX = options.previousPlayerLaneX ?? playerLaneX;
  const density = options.trafficDifficulty ?? "standard";
  const limit =
    options.speedLimitKph !== undefined && Number.isFinite(options.speedLimitKph) ? Math.max(0, options.speedLimitKph) / 3.6 : Infinity;
  const intervalScale = densityFor(density).laneChangeIntervalScale;
  const snapshot = vehicles.map((v) => ({ ...v }));
  let events: OvertakeEvent[] = [];
  let collisionVehicleId: string | undefined;
  const dt = dtSeconds;

  vehicles.forEach((v, i) => {
    const t = spec(v);
    const u = v.distanceAhead;
    const oldX = v.laneX;

    let target = Math.min(t.maximumSpeedMps, limit * (0.55 + (0.26 * v.baseSpeedMps) / t.maximumSpeedMps), v.baseSpeedMps + (difficulty - 1) * 0.25);
    const leader = findTrafficLeader(snapshot[i], snapshot);
    if (leader) {
      const desired = (t.length + spec(leader).length) / 2 + 7 + v.speedMps * 0.32;
      const gap = leader.distanceAhead - v.distanceAhead;
      if (gap < desired) target = Math.min(target, Math.max(0, leader.speedMps - (desired - gap) * 1.35));
    }
    const rate = target < v.speedMps ? 3.4 : 0.75;
    v.speedMps += (target - v.speedMps) * (1 - Math.exp(-rate * dt));
    v.distanceAhead += (v.speedMps - playerSpeedMps) * dt;

    if (
      nowMs >= v.nextLaneChangeAtMs &&
      v.laneChangeDurationMs === 0 &&
      v.plannedLaneX === undefined &&
      v.distanceAhead > 25 &&
      v.distanceAhead < 520
    ) {
      const candidate = chooseLaneChangeTarget(v, nowMs, vehicles);
      const duration = 2700 - 120 * difficulty + 620 * racerHash(v.serial + nowMs * 0.00091);
      if (
        candidate !== v.targetLaneX &&
        isLaneChangeSafeForRider(v, candidate, playerLaneX, playerWidth, playerLength, playerSpeedMps, (turnSignalLeadMs + duration) / 1000)
      ) {
        v.turnSignal = candidate < v.laneX ? "left" : "right";
        v.signalStartedAtMs = nowMs;
        v.plannedLaneX = candidate;
        v.plannedLaneChangeDurationMs = duration;
      }
      v.nextLaneChangeAtMs = nowMs + (Math.max(1800, 5600 - 430 * difficulty) + 3400 * racerHash(v.serial + nowMs * 0.0007)) * intervalScale;
    }

    if (v.plannedLaneX !== undefined) {
      const planned = v.plannedLaneX;
      const duration = v.plannedLaneChangeDurationMs ?? 2600;
      const remaining = Math.max(0, turnSignalLeadMs - (nowMs - (v.signalStartedAtMs ?? nowMs)));
      if (
        isLaneGapClear(v, planned, vehicles) &&
        keepsFreeLane(v, planned, vehicles) &&
        isLaneChangeSafeForRider(v, planned, playerLaneX, playerWidth, playerLength, playerSpeedMps, (duration + remaining) / 1000)
      ) {
        if (remaining === 0) {
          v.laneChangeFromX = v.laneX;
          v.targetLaneX = planned;
          v.laneChangeStartedAtMs = nowMs;
          v.laneChangeDurationMs = duration;
          v.plannedLaneX = undefined;
          v.plannedLaneChangeDurationMs = undefined;
          v.baseSpeedMps = trafficSpeedForLane(v.type, v.serial * 89 + serialBase(v), planned);
        }
      } else {
        clearLaneChangePlan(v);
      }
    }

    if (v.laneChangeDurationMs > 0) {
      const p = clamp((nowMs - v.laneChangeStartedAtMs) / v.laneChangeDurationMs, 0, 1);
      v.laneX = v.laneChangeFromX + (v.targetLaneX - v.laneChangeFromX) * easeLaneChange(p);
      if (p >= 1) {
        v.laneX = v.targetLaneX;
        v.laneChangeFromX = v.targetLaneX;
        v.laneChangeStartedAtMs = 0;
        v.laneChangeDurationMs = 0;
        v.turnSignal = null;
        v.signalStartedAtMs = undefined;
      }
      v.lateralSpeedMps = dt > 0 ? (v.laneX - oldX) / dt : 0;
    } else {
      v.laneX = v.targetLaneX;
      v.lateralSpeedMps = 0;
    }
    v.laneX = clamp(v.laneX, -5.4, 5.4);

    const halfLength = (playerLength + t.length) / 2;
    if (v.overtakeAttempt && (u > halfLength || v.overtakeAttempt.serial !== v.serial)) v.overtakeAttempt = undefined;
    if (!v.overtakeAttempt && u > -halfLength) {
      v.overtakeAttempt = {
        serial: v.serial,
        minimumClearanceMeters: Infinity,
        lateralOffsetMeters: v.laneX - playerLaneX,
        collided: false,
        completed: false,
      };
    }

    const sweep = sweptClearance(u, oldX - previousX, v.distanceAhead, v.laneX - playerLaneX, halfLength, (playerWidth + t.width) / 2);
    if (sweep?.collided && collisionVehicleId === undefined) collisionVehicleId = v.id;

    const attempt = v.overtakeAttempt;
    if (attempt && !attempt.completed) {
      if (sweep && sweep.clearance < attempt.minimumClearanceMeters) {
        attempt.minimumClearanceMeters = sweep.clearance;
        attempt.lateralOffsetMeters = sweep.lateralOffset;
      }
      if (sweep?.collided || options.playerCollided || options.allowOvertakes === false) attempt.collided = true;
      if (u > -halfLength && v.distanceAhead <= -halfLength) {
        attempt.completed = true;
        if (!attempt.collided && Number.isFinite(attempt.minimumClearanceMeters)) {
          const clearance = Math.max(0, attempt.minimumClearanceMeters);
          const nearMiss = clearance <= nearMissClearanceMeters;
          events.push({
            playerSpeedMps,
            relativeSpeedMps: Math.max(0, playerSpeedMps - v.speedMps),
            clearanceMeters: clearance,
            lateralOffsetMeters: attempt.lateralOffsetMeters,
            nearMiss,
            bonus: nearMiss ? 70 : 0,
          });
        }
      }
    }

    if (v.distanceAhead < -145) respawnTrafficAhead(v, nowMs, vehicles, density);
  });

  if (collisionVehicleId !== undefined || options.playerCollided) {
    events = [];
    for (const v of vehicles) if (v.overtakeAttempt) v.overtakeAttempt.collided = true;
  }
  separationPasses(vehicles);
  if (vehicles.length >= 3 && !vehicles.some((v) => v.distanceAhead > 0)) {
    let rearmost = vehicles[0];
    for (const v of vehicles) if (v.distanceAhead < rearmost.distanceAhead) rearmost = v;
    if (rearmost.distanceAhead < -55) respawnTrafficAhead(rearmost, nowMs, vehicles, density);
  }
  const result: TrafficStepResult = {
    overtakes: events.length,
    nearMisses: events.filter((e) => e.nearMiss).length,
    overtakeEvents: events,
  };
  if (collisionVehicleId !== undefined) result.collisionVehicleId = collisionVehicleId;
  return result;
}

/** The first vehicle in list order whose footprint overlaps the rider's. */
export function findTrafficCollision(vehicleId: unknown, riderX: number, vehicles: readonly TrafficVehicle[]): string | undefined {
  const rider = motorcycleFor(vehicleId);
  for (const v of vehicles) {
    const t = spec(v);
    if (Math.abs(v.distanceAhead) < (rider.length + t.length) * 0.45 && Math.abs(v.laneX - riderX) < (rider.width + t.width) * 0.44) return v.id;
  }
  return undefined;
}

/** Clears the rider's neighbourhood at a crash: nearby vehicles move one gap after another ahead. */
export function resetTrafficAfterCrash(vehicles: TrafficVehicle[], density: string = "standard"): void {
  for (const v of vehicles) {
    v.overtakeAttempt = undefined;
    if (v.laneChangeDurationMs === 0) clearLaneChangePlan(v);
  }
  const near = vehicles.filter((v) => Math.abs(v.distanceAhead) < 55).sort((a, b) => b.distanceAhead - a.distanceAhead);
  let position = 0;
  for (const v of vehicles) if (!near.includes(v) && v.distanceAhead > position) position = v.distanceAhead;
  for (const v of near) {
    v.serial += 1;
    const base = serialBase(v);
    position += trafficGap(v.serial * vehicles.length + base - 1, v.serial * 73 + base, density);
    v.distanceAhead = position;
    placeInLane(v, laneAt(v.serial + base));
  }
  separationPasses(vehicles);
}
