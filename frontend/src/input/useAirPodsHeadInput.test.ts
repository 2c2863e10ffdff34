import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native";
import { FakeBridge } from "../native/fakeBridge";
import { advance, flush, installFakeFrames, type FakeFrames } from "./testing";
import type { AirPodsHeadInput, AirPodsHeadPose, PoseInput } from "./types";
import { substituteAirPodsInput, useAirPodsHeadInput } from "./useAirPodsHeadInput";
import { useZuzuImuInput } from "./useZuzuImuInput";

let frames: FakeFrames;
let fake: FakeBridge;
let calibrateAnswer: number;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  frames = installFakeFrames();
  fake = new FakeBridge();
  calibrateAnswer = 1;
  fake.handle("airpods_head_start", () => ({ available: true, connected: true, authorized: true, message: null }));
  fake.handle("airpods_head_calibrate", () => calibrateAnswer);
  fake.handle("zuzu_imu_status", () => ({ connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null }));
  setBridgeForTests(fake);
});

afterEach(() => {
  cleanup();
  frames.restore();
  vi.useRealTimers();
  setBridgeForTests(undefined);
});

function payload(calibrationId: number, timestampMs: number, yaw = 10): AirPodsHeadPose {
  return { calibrationId, yaw, pitch: 4, roll: -2, rateX: 1, rateY: 2, rateZ: 3, timestampMs, sequence: timestampMs };
}

async function connectedAirPods() {
  const hook = renderHook(({ on }) => useAirPodsHeadInput(on), { initialProps: { on: true } });
  await flush();
  expect(hook.result.current.streamReady).toBe(true);
  return hook;
}

describe("AirPods input", () => {
  it("negates yaw only, takes the rates as they come and moves the source time onto the page clock", async () => {
    const { result } = await connectedAirPods();
    await advance(5000);
    const page = performance.now();
    act(() => fake.emit("airpods-head-pose", payload(0, 100)));
    act(() => fake.emit("airpods-head-pose", payload(0, 120)));
    await advance(100);
    act(() => frames.frame());
    const s = result.current.pose!;
    expect(s.angles).toEqual({ yaw: -10, pitch: 4, roll: -2 });
    expect(s.angularVelocity).toEqual({ yaw: 3, pitch: 1, roll: 2 });
    expect(s.filteredAngles).toEqual(s.angles);
    expect(s.timestampMs).toBe(page + 20);
    expect([s.valid, s.calibrated, s.inputMode]).toEqual([true, false, "device"]);
  });

  it("trails the page clock by 40 ms and holds the newest sample", async () => {
    const { result } = await connectedAirPods();
    await advance(1000);
    const start = performance.now();
    act(() => fake.emit("airpods-head-pose", payload(0, 0, 0)));
    act(() => fake.emit("airpods-head-pose", payload(0, 100, 10)));
    await advance(60);
    act(() => frames.frame());
    expect(result.current.pose!.timestampMs).toBe(start + 20);
    expect(result.current.pose!.filteredAngles.yaw).toBeCloseTo(-2, 9);
    await advance(500);
    act(() => frames.frame());
    expect(result.current.pose!.timestampMs).toBe(start + 100);
  });

  it("drops samples made before the latest calibration, by the highest id seen and by the answer", async () => {
    calibrateAnswer = 5;
    const { result } = await connectedAirPods();
    act(() => fake.emit("airpods-head-pose", payload(3, 0)));
    act(() => result.current.startRecording());
    act(() => {
      expect(result.current.calibrate()).toBe(true);
    });
    expect(result.current.pose!.filteredAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    act(() => fake.emit("airpods-head-pose", payload(3, 10)));
    act(() => fake.emit("airpods-head-pose", payload(4, 20)));
    await flush();
    act(() => fake.emit("airpods-head-pose", payload(4, 30)));
    act(() => fake.emit("airpods-head-pose", payload(5, 40)));
    expect(result.current.stopRecording().map((s) => s.sequence)).toEqual([20, 40]);
    expect(result.current.ready).toBe(true);
  });

  it.each([
    [49, 0],
    [50, 50],
  ])("with %d samples 20 ms apart measures %d Hz", async (count, hz) => {
    const { result } = await connectedAirPods();
    for (let i = 0; i < count; i++) act(() => fake.emit("airpods-head-pose", payload(0, i * 20)));
    expect(result.current.frequencyHz).toBe(hz);
  });

  it("drops calibration and buffer on a not-connected status", async () => {
    const { result } = await connectedAirPods();
    act(() => fake.emit("airpods-head-pose", payload(0, 0)));
    act(() => {
      result.current.calibrate();
    });
    act(() => fake.emit("airpods-head-status", { available: true, connected: false, authorized: true, message: null }));
    expect([result.current.calibrated, result.current.streamReady, result.current.ready]).toEqual([false, false, false]);
    act(() => {
      expect(result.current.calibrate()).toBe(false);
    });
  });

  it("reports itself unavailable as the native source answers here", async () => {
    fake.handle("airpods_head_start", () => ({ available: false, connected: false, authorized: false, message: "仅 macOS 支持" }));
    const { result } = renderHook(() => useAirPodsHeadInput(true));
    await flush();
    expect(result.current.status.message).toBe("仅 macOS 支持");
    expect(result.current.streamReady).toBe(false);
  });
});

describe("AirPods substitution", () => {
  function shell(mode: "device" | "simulation") {
    return renderHook(
      ({ m }) => {
        const head = useZuzuImuInput(m);
        const air = useAirPodsHeadInput(m === "device");
        return { head, air, input: substituteAirPodsInput(m, head, air) };
      },
      { initialProps: { m: mode } },
    );
  }

  it("stands in while no head IMU is connected, keeping the head IMU's device operations", async () => {
    fake.handle("scan_zuzu_imu_devices", () => []);
    const { result } = shell("device");
    await flush();
    const { head, air, input } = result.current;
    expect(input.status).toEqual({ connected: true, deviceName: "AirPods" });
    expect(input.error).toBe("");
    expect(input.poseRef).toBe(air.poseRef);
    expect(input.calibrate).toBe(air.calibrate);
    expect(input.scan).toBe(head.scan);
    expect(Object.keys(input)).toEqual(Object.keys(head));
    // the same pair gives the same object
    expect(substituteAirPodsInput("device", head, air)).toBe(input);
    await act(() => input.scan());
    expect(fake.callsOf("scan_zuzu_imu_devices")).toHaveLength(1);
  });

  it.each([
    ["simulation mode", "simulation", false, true],
    ["a connected head IMU", "device", true, true],
    ["a source that is not connected", "device", false, false],
  ] as const)("is not applied with %s", (_name, mode, headConnected, airConnected) => {
    const head = { status: { connected: headConnected } } as PoseInput;
    const air = { status: { available: true, connected: airConnected, authorized: true, message: null } } as AirPodsHeadInput;
    expect(substituteAirPodsInput(mode, head, air)).toBe(head);
  });
});
