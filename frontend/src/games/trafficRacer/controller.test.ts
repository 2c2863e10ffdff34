// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { FinishedSession } from "../../frame/types";
import type { PoseSample } from "../../input/types";
import { defaultRacerSetup, mergeRacerSetup, type TrafficRacerSetup } from "./coaching";
import { RacerController, longPauseMessage, type RacerInput } from "./controller";
import { splitFrameSteps } from "./rules";
import type { RacerFrameInput } from "./scene";

function sample(t: number, yaw = 0): PoseSample {
  const a = { yaw, pitch: 0, roll: 0 };
  return { timestampMs: t, angles: a, continuousAngles: a, relativeAngles: a, filteredAngles: a, calibrated: true, valid: true } as unknown as PoseSample;
}

/** A head input that is ready, records every frame's sample and can be made to fail. */
function fakeInput() {
  const state = { ready: true, streamReady: true, calibrated: true, calibrateOk: true, recording: false, recorded: [] as PoseSample[], yaw: 0, calibrations: 0 };
  const poseRef = { current: sample(0) as PoseSample | null };
  const input: RacerInput = {
    get ready() {
      return state.ready;
    },
    get streamReady() {
      return state.streamReady;
    },
    get calibrated() {
      return state.calibrated;
    },
    calibrate: () => (state.calibrations++, state.calibrateOk),
    startRecording: () => {
      state.recording = true;
      state.recorded = [];
    },
    stopRecording: () => {
      state.recording = false;
      return state.recorded;
    },
    poseRef,
    inputMode: "simulation",
    status: { connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null },
  } as unknown as RacerInput;
  return { input, state, poseRef };
}

function rig(setup: Partial<TrafficRacerSetup> = {}, softwareRenderer = false) {
  let now = 1000;
  const head = fakeInput();
  const completed: { session: FinishedSession; samples: PoseSample[] }[] = [];
  const frames: RacerFrameInput[] = [];
  const back = vi.fn();
  const c = new RacerController({
    participant: { id: "p1" },
    profile: { comfortRange: { yawLeft: 40, yawRight: 40, pitchUp: 30, pitchDown: 30 } as never, mapping: {} as never, productMode: "clinical" as never },
    input: () => head.input,
    setup: mergeRacerSetup({ ...defaultRacerSetup }, setup),
    now: () => now,
    complete: (session, samples) => completed.push({ session, samples }),
    back,
    draw: (f) => frames.push({ ...f }),
    randomId: () => "id-1",
    softwareRenderer,
  });
  c.vehicleReady = true;
  /** Frames `ms` apart; each records the current head sample while recording. */
  const run = (count: number, ms = 1000 / 60) => {
    for (let i = 0; i < count; i++) {
      now += ms;
      head.poseRef.current = sample(now, head.state.yaw);
      if (head.state.recording) head.state.recorded.push(head.poseRef.current);
      c.frame(now);
    }
  };
  const ride = () => {
    c.startRacer(false);
    run(1);
    run(200, 16);
    expect(c.phase).toBe("playing");
  };
  return { c, head, completed, frames, run, ride, back, advance: (ms: number) => (now += ms), now: () => now };
}

describe("racer session", () => {
  // A development build mounts the screen, unmounts it and mounts it again.
  it.each([
    ["shown again", true, true],
    ["left unmounted", false, false],
  ])("after an unmount, a screen %s draws its frames: %s", (_name, mountAgain, draws) => {
    const r = rig();
    r.c.unmount();
    if (mountAgain) r.c.mount();
    r.c.startRacer(true);
    r.run(3, 16);
    expect(r.c.rendering).toBe(draws);
    expect(r.frames.length > 0).toBe(draws);
  });

  it.each([
    [0.016, 1],
    [0.02, 1],
    [0.021, 2],
    [0.25, 13],
    [0.2501, 0],
    [0, 0],
    [Number.NaN, 0],
  ])("splits a frame of %s s into %s equal sub-steps", (dt, n) => {
    const steps = splitFrameSteps(dt);
    expect(steps).toHaveLength(n);
    if (n) expect(steps.every((s) => Math.abs(s - dt / n) < 1e-12)).toBe(true);
  });

  it("runs setup → countdown → playing and records only while playing", () => {
    const r = rig();
    expect(r.c.phase).toBe("idle");
    r.c.startRacer(false);
    expect(r.c.phase).toBe("countdown");
    r.run(1);
    r.run(100, 16);
    expect(r.c.phase).toBe("countdown");
    expect(r.c.state.elapsedMs).toBe(0);
    r.run(100, 16);
    expect(r.c.phase).toBe("playing");
    expect(r.head.state.recording).toBe(true);
    expect(r.c.state.elapsedMs).toBeGreaterThan(0);
    expect(r.frames.at(-1)!.showTraffic).toBe(true);
  });

  it("pauses on a frame gap over 0.25 s without simulating it, and resumes from standstill", () => {
    const r = rig();
    r.ride();
    r.run(120, 16);
    const before = { distance: r.c.state.distanceMeters, elapsed: r.c.state.elapsedMs, speed: r.c.state.speedMps };
    expect(before.speed).toBeGreaterThan(5);
    r.run(1, 300);
    expect(r.c.phase).toBe("paused");
    expect(r.c.message).toBe(longPauseMessage);
    expect(r.c.state.distanceMeters).toBe(before.distance);
    expect(r.c.state.elapsedMs).toBe(before.elapsed);
    expect(r.c.segments).toHaveLength(1);
    r.c.toggleRacerPause();
    expect(r.c.phase).toBe("countdown");
    expect(r.c.state.speedMps).toBe(0);
    r.run(200, 16);
    expect(r.c.phase).toBe("playing");
    r.run(2, 16);
    expect(r.c.state.speedMps).toBeLessThan(before.speed / 2);
  });

  // Frames of 0.5 s are this CPU-rasterising machine's usual: they neither
  // pause the ride nor jump it ahead; a hitch far longer than them still pauses.
  it.each([
    ["a graphics device", 0.3, true, false],
    ["a CPU rasteriser", 0.6, false, true],
    ["a CPU rasteriser", 2.1, true, true],
  ])("on %s a gap of %s s after usual frames pauses: %s", (_name, gapSeconds, pauses, software) => {
    const r = rig({}, software);
    if (software) {
      r.c.startRacer(false);
      r.run(1);
      r.run(12, 500);
    } else r.ride();
    expect(r.c.phase).toBe("playing");
    const before = r.c.state.elapsedMs;
    r.run(1, gapSeconds * 1000);
    expect(r.c.phase).toBe(pauses ? "paused" : "playing");
    if (pauses) expect(r.c.message).toBe(longPauseMessage);
    // A usual slow frame simulates at most 0.25 s: the ride runs slower than the clock, never unseen.
    expect(r.c.state.elapsedMs - before).toBeCloseTo(pauses ? 0 : 250, 6);
  });

  it("on a CPU rasteriser judges the first slow frames of a ride by a fixed 2 s limit", () => {
    const r = rig({}, true);
    r.c.startRacer(false);
    r.run(1);
    r.run(3, 1900);
    expect(r.c.phase).toBe("playing");
    r.run(1, 2100);
    expect(r.c.phase).toBe("paused");
  });

  it("on a CPU rasteriser whose every frame is slower than the warm-up limit learns its pace and rides", () => {
    const r = rig({}, true);
    r.c.startRacer(false);
    r.run(1);
    let pauses = 0;
    const phases: string[] = [];
    for (let i = 0; i < 20; i++) {
      r.run(1, 6000);
      phases.push(r.c.phase);
      if (r.c.phase === "paused") {
        pauses += 1;
        r.c.toggleRacerPause();
      }
    }
    expect(pauses).toBeLessThanOrEqual(5);
    expect(phases.slice(-10)).toEqual(Array(10).fill("playing"));
    expect(r.c.state.elapsedMs).toBeGreaterThan(0);
  });

  it("splits the recording on a recalibration", () => {
    const r = rig();
    r.ride();
    r.run(30, 16);
    r.c.recalibrateRacer();
    expect(r.c.message).toBe("中立位已重新校准");
    r.run(30, 16);
    r.c.finishRacerSession("manual");
    expect(r.c.segments).toHaveLength(2);
    expect(r.completed).toHaveLength(1);
    expect(r.completed[0]!.samples).toHaveLength(r.c.segments[0]!.length + r.c.segments[1]!.length);
  });

  it("crashes into the guardrail, pauses 3 s, recalibrates, and keeps traffic off the rider for 1.8 s of driving", () => {
    const r = rig();
    r.ride();
    r.head.state.yaw = 60;
    for (let i = 0; i < 400 && r.c.phase === "playing"; i++) r.run(1, 16);
    expect(r.c.phase).toBe("crashed");
    expect(r.c.state.crashes).toBe(1);
    expect(r.c.state.collisionBreakdown.rightBarrier).toBe(1);
    expect(r.head.state.recording).toBe(false);
    const elapsed = r.c.state.elapsedMs;
    r.run(150, 16);
    expect(r.c.phase).toBe("crashed");
    expect(r.c.state.elapsedMs).toBe(elapsed);
    r.run(40, 16);
    expect(r.c.phase).toBe("paused");
    expect(r.head.state.calibrations).toBe(1);
    expect(r.c.state.invulnerableUntilMs).toBe(elapsed + 1800);
    expect(r.c.state.speedRampStartedAtMs).toBe(elapsed);
    // A car right on the rider does not count while invulnerable; the guardrail still would.
    r.head.state.yaw = 0;
    r.c.toggleRacerPause();
    r.run(200, 16);
    expect(r.c.phase).toBe("playing");
    const car = r.c.state.traffic[0]!;
    car.distanceAhead = 0;
    car.laneX = r.c.state.playerLaneX;
    car.targetLaneX = car.laneX;
    car.speedMps = 0;
    r.run(5, 16);
    expect(r.c.phase).toBe("playing");
    expect(r.c.state.crashes).toBe(1);
  });

  it("ends the checkpoint challenge at 2 km with its record, and a ride ended in the first countdown stores nothing", () => {
    const r = rig({ challenge: "checkpoint", controlGuide: true });
    r.c.startRacer(false);
    r.run(1);
    r.run(50, 16);
    r.c.finishRacerSession("manual");
    expect(r.c.phase).toBe("idle");
    expect(r.completed).toHaveLength(0);

    r.ride();
    r.c.state.distanceMeters = 1999.9;
    r.run(60, 16);
    expect(r.c.phase).toBe("idle");
    expect(r.completed).toHaveLength(1);
    const { session } = r.completed[0]!;
    const summary = session.summary as Record<string, unknown> & { trafficRacer: Record<string, unknown> };
    expect(summary.trafficRacer.endedBy).toBe("challenge");
    expect(summary.trafficRacer.challengeComplete).toBe(true);
    expect(summary.completionRate).toBe(100);
    expect(summary.trafficRacer.comparisonKey).toEqual(expect.any(String));
    expect(summary.trafficRacer.controlGuide).toEqual(expect.objectContaining({ cycles: expect.any(Number) }));
    expect(session).toMatchObject({ kind: "game", game: "trafficRacer3d", participantId: "p1", inputMode: "simulation", protocolVersion: "velmora-v1" });
    expect((session.config as Record<string, unknown>).trafficRacerChallenge).toBe("checkpoint");
  });

  it("gives a ride crashed at 0.8 s a duration of 1 s, and drops the comparison key when the camera changed during the ride", () => {
    const r = rig();
    r.c.cycleRacerCamera();
    r.ride();
    r.c.state.elapsedMs = 0;
    r.run(50, 16);
    r.c.handleRacerCrash("barrier", r.now());
    r.c.cycleRacerCamera();
    r.c.finishRacerSession("manual");
    const s = r.completed[0]!.session;
    const block = (s.summary as { trafficRacer: Record<string, unknown> }).trafficRacer;
    expect(s.durationSeconds).toBe(1);
    expect(block.effectiveDrivingSeconds).toBe(0.8);
    expect(block.comparisonKey).toBeUndefined();
    expect((s.config as Record<string, unknown>).trafficRacerCameraMode).toBe("cockpit");
  });

  it("refuses to start without input, runs practice without traffic, and leaves for the setup screen", () => {
    const r = rig();
    r.head.state.ready = false;
    r.head.state.streamReady = false;
    r.c.startRacer(true);
    expect(r.c.phase).toBe("paused");
    expect(r.c.message).toBe("请连接设备并校准中立位，然后点击开始。");
    r.head.state.ready = true;
    r.head.state.streamReady = true;
    r.c.startRacer(true);
    expect(r.c.phase).toBe("practice");
    r.run(1);
    r.run(60, 16);
    expect(r.frames.at(-1)!.showTraffic).toBe(false);
    expect(r.c.practiceStep).toBeGreaterThanOrEqual(1);
    expect(r.c.state.speedMps).toBeLessThanOrEqual(35 / 3.6 + 1e-9);
    expect(r.head.state.recording).toBe(false);
    r.c.handleKey({ key: "Escape", repeat: false, target: null, preventDefault: () => undefined });
    expect(r.c.phase).toBe("idle");
    r.c.handleKey({ key: "Escape", repeat: false, target: null, preventDefault: () => undefined });
    expect(r.back).toHaveBeenCalledTimes(1);
  });
});
