import { beforeAll, describe, expect, it } from "vitest";
import type { PoseSample } from "../../input/types";
import { routeCheckpoints, routeHeadingAt, routeLength, routePointAt, terrainHeightAt, flightBoundaryMeters, type FlightTerrainId } from "../world/index";
import { installFlatElevation } from "../world/testing/syntheticElevation";
import { aircraftCatalogue } from "./aircraft";
import {
  airspaceStatus,
  altitudeWarningLevel,
  calibrationWaitMessage,
  crashFlight,
  crashMessages,
  crashStep,
  createFlightState,
  flightDtSeconds,
  flightStep,
  frameStepMs,
  formatFlightClock,
  recoveredRaceMessage,
  shiftFlightForPause,
  type FlightContext,
  type FlightSessionState,
  type FlightState,
} from "./flightModel";

beforeAll(() => installFlatElevation({ desert: 1500 }));

const terrain: FlightTerrainId = "desert";
const gates = () => routeCheckpoints(terrain);

interface Rig {
  ctx: FlightContext;
  yaw: number;
  calibrates: boolean;
  messages: string[];
  states: FlightSessionState[];
  cues: string[];
  finished: number;
  waiting: boolean;
}

function rig(mode: "race" | "free" = "race"): Rig {
  const r: Rig = { yaw: 0, calibrates: true, messages: [], states: [], cues: [], finished: 0, waiting: false, ctx: null as never };
  const sample = () => ({ filteredAngles: { yaw: r.yaw, pitch: 0, roll: 0 } }) as unknown as PoseSample;
  r.ctx = {
    mode,
    terrain,
    aircraft: "twinProp",
    comfortRange: { yawLeft: 40, yawRight: 40, pitchUp: 30, pitchDown: 30 },
    rangePercent: 75,
    head: {
      poseRef: {
        get current() {
          return sample();
        },
      },
      streamReady: true,
      calibrated: true,
      calibrate: () => r.calibrates,
    },
    world: { obstacles: [], colliders: [] },
    gates: gates(),
    routeLength: routeLength(terrain),
    sound: { play: (cue) => r.cues.push(cue) },
    showMessage: (text) => r.messages.push(text),
    setState: (s) => r.states.push(s),
    setCalibrationWait: (w) => {
      r.waiting = w;
    },
    finish: () => {
      r.finished += 1;
    },
  };
  return r;
}

const dt = 0.016;
const speed = aircraftCatalogue.twinProp.speed;

/** A flight placed `before` metres ahead of a gate (along the route), at the route's height plus `dy`. */
function beforeGate(index: number, before: number, dy = 0): FlightState {
  const state = createFlightState(terrain);
  const g = gates()[index]!;
  const h = routeHeadingAt(g.progress, terrain);
  state.x = g.x - Math.sin(h) * before;
  state.z = g.z + Math.cos(h) * before;
  state.y = g.y + dy;
  state.heading = h;
  return state;
}

describe("frame timing", () => {
  it.each([
    [16, 16, 0.016],
    [2000, 50, 0.04],
    [-5, 0, 0],
  ])("a frame %d ms after the last steps %d ms, dt %f s", (gap, step, seconds) => {
    expect(frameStepMs(1000 + gap, 1000)).toBe(step);
    expect(flightDtSeconds(frameStepMs(1000 + gap, 1000))).toBeCloseTo(seconds, 10);
  });

  it("formats the flight clock as minutes and two-digit seconds", () => {
    expect(formatFlightClock(65_999)).toBe("1:05");
    expect(formatFlightClock(0)).toBe("0:00");
  });
});

describe("createFlightState", () => {
  it("starts on the route at progress 0 with the first sector's start time", () => {
    const s = createFlightState(terrain, 0, 0, "fighter");
    const p = routePointAt(0, terrain);
    expect([s.x, s.y, s.z]).toEqual([p.x, p.y, p.z]);
    expect(s.gateTimes).toEqual([{ passed: 0, atMs: 0 }]);
    expect(s.ai).toHaveLength(7);
    expect(s.crashReason).toBe("");
  });
});

describe("flightStep", () => {
  it("applies zero control until the delay queue holds an entry 127 ms old", () => {
    const r = rig("free");
    const s = createFlightState(terrain);
    const heading0 = s.heading;
    r.yaw = 30;
    const start = 10_000;
    let now = start;
    while (now < start + 127) {
      flightStep(s, now, dt, r.ctx);
      expect(s.command.horizontal, `at ${now - start} ms`).toBe(0);
      expect(s.heading).toBe(heading0);
      now += 16;
    }
    flightStep(s, now, dt, r.ctx);
    expect(s.command.horizontal).toBeGreaterThan(0);
    expect(s.heading).toBeGreaterThan(heading0);
  });

  it("does nothing without ready input", () => {
    const r = rig();
    r.ctx.head.streamReady = false;
    const s = createFlightState(terrain);
    const before = { ...s };
    flightStep(s, 1000, dt, r.ctx);
    expect(s.x).toBe(before.x);
    expect(s.elapsedMs).toBe(0);
  });

  it("counts a gate crossed mid-frame, at the crossing time, and moves the safe pose there", () => {
    const r = rig();
    const s = beforeGate(1, speed * dt * 0.25);
    s.elapsedMs = 5000;
    flightStep(s, 20_000, dt, r.ctx);
    expect(s.checkpointsPassed).toBe(1);
    expect(s.gateTimes.at(-1)!.atMs).toBeCloseTo(5000 + 16 * 0.25, 3);
    expect(r.cues).toEqual(["checkpoint"]);
    expect(r.messages).toEqual(["完成路段 1/24 · 当前有效圈 1"]);
    expect(s.safePose.progress).toBeCloseTo(1 / 24, 12);
    expect(s.lastSafeAt).toBe(20_000);
  });

  it("does not count a gate crossed in a frame with a terrain hit, and pushes the wreck back 7 m", () => {
    const r = rig();
    const g = gates()[1]!;
    const s = beforeGate(1, speed * dt * 0.5);
    s.y = terrainHeightAt(g.x, g.z, terrain) + 3;
    const x0 = s.x;
    const kind = flightStep(s, 20_000, dt, r.ctx);
    expect(kind).toBe("terrain");
    expect(s.checkpointsPassed).toBe(0);
    expect(r.states).toEqual(["crashed"]);
    expect(r.messages).toEqual([crashMessages.terrain]);
    expect(r.cues).toEqual(["collision"]);
    expect(s.x).toBeCloseTo(x0 + Math.sin(s.heading) * (speed * dt - 7), 6);
    expect(s.collisionTimesMs).toEqual([16]);
    expect(s.crashEndsAt).toBe(23_000);
  });

  it("ignores a hit during invulnerability but still does not count the gate", () => {
    const r = rig();
    const g = gates()[1]!;
    const s = beforeGate(1, speed * dt * 0.5);
    s.y = terrainHeightAt(g.x, g.z, terrain) + 3;
    s.invulnerableUntil = 21_000;
    expect(flightStep(s, 20_000, dt, r.ctx)).toBeNull();
    expect(s.crashes).toBe(0);
    expect(r.states).toEqual([]);
    expect(s.checkpointsPassed).toBe(0);
  });

  it("finishing lap 3 mid-frame sets the clock to the crossing and ends the race in that frame", () => {
    const r = rig();
    const s = beforeGate(0, speed * dt * 0.5);
    s.checkpointsPassed = 71;
    s.lapCompletedAtMs = [60_000, 120_000];
    s.elapsedMs = 179_000;
    flightStep(s, 50_000, dt, r.ctx);
    expect(s.checkpointsPassed).toBe(72);
    expect(s.elapsedMs).toBeCloseTo(179_008, 3);
    expect(s.lapCompletedAtMs.at(-1)).toBeCloseTo(179_008, 3);
    expect(r.messages).toEqual(["冲线完成"]);
    expect(r.cues).toEqual(["checkpoint", "lap"]);
    expect(r.finished).toBe(1);
    expect(s.raceProgress).toBe(3);
  });

  it("shows the penalty-adjusted lap time after lap 1", () => {
    const r = rig();
    const s = beforeGate(0, speed * dt * 0.5);
    s.checkpointsPassed = 23;
    s.elapsedMs = 61_000;
    s.collisionTimesMs = [30_000];
    s.crashes = 1;
    flightStep(s, 50_000, dt, r.ctx);
    expect(r.messages).toEqual(["第 1 圈 1:04 · 继续下一圈"]);
    expect(r.finished).toBe(0);
  });

  it("leaves gates, laps and AI alone in free flight", () => {
    const r = rig("free");
    const s = beforeGate(1, speed * dt * 0.5);
    const ai = s.ai;
    flightStep(s, 20_000, dt, r.ctx);
    expect(s.checkpointsPassed).toBe(0);
    expect(s.raceProgress).toBe(0);
    expect(s.ai).toBe(ai);
  });
});

describe("crash and recovery", () => {
  it("a ceiling crash has no push-back, sinks no lower than 7.5 m above the ground and recovers onto the route", () => {
    const r = rig();
    const s = beforeGate(3, 300);
    const ground = terrainHeightAt(s.x, s.z, terrain);
    s.y = ground + 400;
    s.safePose = { ...s.safePose, progress: 2 / 24 };
    const x0 = s.x;
    expect(flightStep(s, 10_000, dt, r.ctx)).toBe("ceiling");
    expect(s.x).toBeCloseTo(x0 + Math.sin(s.heading) * speed * dt, 6);
    let now = 10_000;
    let lowest = Infinity;
    while (r.states.at(-1) === "crashed" && now < 30_000) {
      now += 16;
      crashStep(s, now, dt, r.ctx);
      lowest = Math.min(lowest, s.y - terrainHeightAt(s.x, s.z, terrain));
    }
    expect(lowest).toBeGreaterThanOrEqual(7.5 - 1e-9);
    expect(now).toBeGreaterThanOrEqual(13_000);
    expect(now).toBeLessThan(13_016 + 16);
    expect(r.states.at(-1)).toBe("playing");
    const p = routePointAt(2 / 24, terrain);
    expect([s.x, s.y, s.z]).toEqual([p.x, p.y, p.z]);
    expect(s.crashAiAdvancedMs).toBe(3000);
    expect(s.invulnerableUntil).toBe(now + 1800);
    expect(s.controlQueue).toEqual([]);
    expect(r.messages.at(-1)).toBe(recoveredRaceMessage);
  });

  it.each([["ceiling"], ["boundary"]] as const)("a %s crash leaves the position", (kind) => {
    const s = createFlightState(terrain);
    const x0 = s.x;
    crashFlight(s, kind, 0);
    expect(s.x).toBe(x0);
  });

  it.each([
    ["obstacle", 24],
    ["tunnel", 18],
    ["water", 7],
  ] as const)("a %s crash pushes back %d m", (kind, metres) => {
    const s = createFlightState(terrain);
    const x0 = s.x;
    const z0 = s.z;
    crashFlight(s, kind, 0);
    expect(Math.hypot(s.x - x0, s.z - z0)).toBeCloseTo(metres, 9);
  });

  it("retries a failing calibration every 800 ms while the AI stop after their 3 s", () => {
    const r = rig();
    r.calibrates = false;
    const s = beforeGate(3, 300);
    crashFlight(s, "terrain", 1000, r.ctx);
    const attempts: number[] = [];
    const calibrate = r.ctx.head.calibrate;
    r.ctx.head.calibrate = () => {
      attempts.push(now);
      return calibrate();
    };
    let now = 1000;
    while (now < 7000) {
      now += 16;
      crashStep(s, now, dt, r.ctx);
    }
    expect(attempts[0]).toBeGreaterThanOrEqual(4000);
    expect(attempts[0]).toBeLessThan(4016);
    for (let i = 1; i < attempts.length; i += 1) {
      expect(attempts[i]! - attempts[i - 1]!).toBeGreaterThanOrEqual(800);
      expect(attempts[i]! - attempts[i - 1]!).toBeLessThan(816);
    }
    expect(r.messages.at(-1)).toBe(calibrationWaitMessage);
    expect(r.waiting).toBe(true);
    expect(r.states.at(-1)).toBe("crashed");
    expect(s.crashAiAdvancedMs).toBe(3000);
    expect(s.ai[0]!.simulatedThroughMs).toBe(3000);
  });

  it("a pause moves both crash times on by the paused time", () => {
    const s = createFlightState(terrain);
    crashFlight(s, "terrain", 1000);
    shiftFlightForPause(s, 5000);
    expect([s.crashStartedAt, s.crashEndsAt]).toEqual([6000, 9000]);
  });
});

describe("airspace", () => {
  it("warns near the ceiling and saturates at it", () => {
    const s = createFlightState(terrain);
    const ground = terrainHeightAt(s.x, s.z, terrain);
    expect(altitudeWarningLevel({ ...s, y: ground + 200 }, terrain, true)).toBe(0);
    expect(altitudeWarningLevel({ ...s, y: ground + (248.4 + 345) / 2 }, terrain, true)).toBeCloseTo(0.5, 9);
    expect(altitudeWarningLevel({ ...s, y: ground + 400 }, terrain, true)).toBe(1);
    expect(altitudeWarningLevel({ ...s, y: ground + 400 }, terrain, false)).toBe(0);
  });

  it("points back toward the route near the boundary", () => {
    const pose = { x: flightBoundaryMeters - 100, y: 1500 / 4 + 150, z: 0, heading: Math.PI / 2, pitch: 0, bank: 0 };
    const status = airspaceStatus(pose, terrain, "twinProp");
    expect(status.boundaryWarning).toBe(true);
    expect(status.urgent).toBe(true);
    expect(Math.abs(status.turnRadians)).toBeGreaterThan(0.25);
    expect(status.returnCue).toBe(status.turnRadians > 0 ? "向右转，返回空域" : "向左转，返回空域");
    const centre = airspaceStatus({ ...pose, x: 0 }, terrain, "twinProp");
    expect(centre.boundaryWarning).toBe(false);
    expect(centre.turnRadians).toBe(0);
    expect(centre.returnCue).toBe("保持方向，返回空域");
    expect(centre.boundaryWarningDistance).toBe(Math.max(420, (2 * speed) / aircraftCatalogue.twinProp.turnRate + 3 * speed));
  });
});
