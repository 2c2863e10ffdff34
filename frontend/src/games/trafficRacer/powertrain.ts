// The motorcycle's powertrain: the rider never accelerates or brakes, the
// speed follows a gearbox model from standstill up to the chosen speed
// limit. Per-motorcycle gear tables, a closed-form speed curve with gear
// shifts, engine speed and load. A function of the time since the ramp
// started, not an integration, so the session can ask for any moment (the
// control guide looks 4 s ahead).
import { motorcycleFor, type MotorcycleId, type MotorcycleSpec } from "./catalogue";

export type WaveShape = "sine" | "square" | "sawtooth" | "triangle";

export interface PowertrainSpec {
  gearEnds: readonly number[];
  gearPull: readonly number[];
  dragTaper: number;
  shiftSeconds: number;
  idleRpm: number;
  shiftRpm: number;
  rpmDrop: number;
  firingPulses: number;
  fundamental: WaveShape;
  harmonic: WaveShape;
  harmonicRatio: number;
  filterHz: number;
}

export interface PowertrainState {
  speedMps: number;
  accelerationMps2: number;
  gear: number;
  rpm: number;
  shifting: boolean;
  shiftProgress: number;
  engineLoad: number;
}

const six = [0.15, 0.31, 0.49, 0.67, 0.84, 1];

export const powertrainSpecs: Readonly<Record<MotorcycleId, PowertrainSpec>> = Object.freeze({
  roadRacer: { gearEnds: six, gearPull: [0.96, 1, 0.98, 0.91, 0.85, 0.78], dragTaper: 0.48, shiftSeconds: 0.18, idleRpm: 1200, shiftRpm: 8200, rpmDrop: 0.65, firingPulses: 1, fundamental: "triangle", harmonic: "sawtooth", harmonicRatio: 2, filterHz: 800 },
  supersport: { gearEnds: [0.18, 0.35, 0.52, 0.69, 0.85, 1], gearPull: [0.83, 1, 1, 0.96, 0.9, 0.84], dragTaper: 0.4, shiftSeconds: 0.11, idleRpm: 1500, shiftRpm: 12500, rpmDrop: 0.72, firingPulses: 2, fundamental: "sawtooth", harmonic: "sine", harmonicRatio: 2.02, filterHz: 1500 },
  underbone: { gearEnds: [0.22, 0.47, 0.74, 1], gearPull: [1, 0.92, 0.81, 0.7], dragTaper: 0.5, shiftSeconds: 0.26, idleRpm: 1350, shiftRpm: 7800, rpmDrop: 0.57, firingPulses: 0.5, fundamental: "triangle", harmonic: "square", harmonicRatio: 3, filterHz: 700 },
  streetNaked: { gearEnds: six, gearPull: [1, 1, 0.95, 0.89, 0.82, 0.76], dragTaper: 0.46, shiftSeconds: 0.16, idleRpm: 1300, shiftRpm: 10500, rpmDrop: 0.68, firingPulses: 1.5, fundamental: "sawtooth", harmonic: "triangle", harmonicRatio: 3.01, filterHz: 1200 },
  retroClassic: { gearEnds: [0.18, 0.38, 0.59, 0.8, 1], gearPull: [1, 0.94, 0.88, 0.81, 0.73], dragTaper: 0.5, shiftSeconds: 0.24, idleRpm: 1100, shiftRpm: 7000, rpmDrop: 0.61, firingPulses: 1, fundamental: "triangle", harmonic: "square", harmonicRatio: 2.5, filterHz: 620 },
  grandTourer: { gearEnds: [0.14, 0.3, 0.48, 0.66, 0.84, 1], gearPull: [1, 0.97, 0.9, 0.83, 0.77, 0.7], dragTaper: 0.52, shiftSeconds: 0.28, idleRpm: 850, shiftRpm: 5100, rpmDrop: 0.58, firingPulses: 1, fundamental: "triangle", harmonic: "sawtooth", harmonicRatio: 1.5, filterHz: 430 },
});

export function powertrainFor(motorcycle: Pick<MotorcycleSpec, "id"> | string): PowertrainSpec {
  const id = typeof motorcycle === "string" ? motorcycle : motorcycle.id;
  return powertrainSpecs[motorcycleFor(id).id];
}

const clamp = (v: number, lo: number, hi: number) => (v < lo ? lo : v > hi ? hi : v);

/** Engine speed in gear g (from 0) at fraction f of the gear's speed span. */
export function engineRpm(spec: PowertrainSpec, gear: number, fraction: number): number {
  const base = gear === 0 ? spec.idleRpm : spec.shiftRpm * spec.rpmDrop;
  return base + (spec.shiftRpm - base) * clamp(fraction, 0, 1);
}

const cruiseLoad = (v: number, top: number) => 0.34 + (0.42 * v) / top;

/** The state at a steady speed. */
export function powertrainAtSpeed(motorcycle: Pick<MotorcycleSpec, "id" | "maximumSpeedMps">, speedMps: number): PowertrainState {
  const spec = powertrainFor(motorcycle);
  const top = motorcycle.maximumSpeedMps;
  const v = clamp(Number.isFinite(speedMps) ? speedMps : 0, 0, top);
  let i = spec.gearEnds.findIndex((end) => v <= end * top);
  if (i < 0) i = spec.gearEnds.length - 1;
  const lower = i === 0 ? 0 : spec.gearEnds[i - 1] * top;
  const upper = spec.gearEnds[i] * top;
  return {
    speedMps: v,
    accelerationMps2: 0,
    gear: i + 1,
    rpm: engineRpm(spec, i, (v - lower) / (upper - lower)),
    shifting: false,
    shiftProgress: 0,
    engineLoad: cruiseLoad(v, top),
  };
}

/** The state `msSinceRampStart` after the speed ramp started from standstill, capped at the speed limit. */
export function stepPowertrain(
  motorcycle: Pick<MotorcycleSpec, "id" | "maximumSpeedMps" | "accelerationMps2">,
  msSinceRampStart: number,
  speedLimitKph?: number,
): PowertrainState {
  const spec = powertrainFor(motorcycle);
  const top = motorcycle.maximumSpeedMps;
  const cap = speedLimitKph !== undefined && Number.isFinite(speedLimitKph) ? Math.min(top, Math.max(0, speedLimitKph) / 3.6) : top;
  let t = Number.isFinite(msSinceRampStart) ? Math.max(0, msSinceRampStart / 1000) : 0;
  let vs = 0;
  for (let g = 0; g < spec.gearEnds.length; g++) {
    const end = spec.gearEnds[g] * top;
    const aim = Math.min(cap, end);
    const a = motorcycle.accelerationMps2 * spec.gearPull[g];
    const k = (a * spec.dragTaper) / top;
    const inGear = -Math.log((a - k * aim) / (a - k * vs)) / k;
    if (t < inGear) {
      const v = vs + (a / k - vs) * (1 - Math.exp(-k * t));
      return { speedMps: v, accelerationMps2: a - k * v, gear: g + 1, rpm: engineRpm(spec, g, (v - vs) / (end - vs)), shifting: false, shiftProgress: 0, engineLoad: 0.95 };
    }
    t -= inGear;
    if (aim >= cap) {
      return { speedMps: cap, accelerationMps2: 0, gear: g + 1, rpm: engineRpm(spec, g, (cap - vs) / (end - vs)), shifting: false, shiftProgress: 0, engineLoad: cruiseLoad(cap, top) };
    }
    if (t < spec.shiftSeconds) {
      const p = t / spec.shiftSeconds;
      return { speedMps: aim, accelerationMps2: 0, gear: g + 1, rpm: spec.shiftRpm * (1 - (1 - spec.rpmDrop) * p), shifting: true, shiftProgress: p, engineLoad: 0.16 };
    }
    t -= spec.shiftSeconds;
    vs = end;
  }
  return powertrainAtSpeed(motorcycle, cap);
}
