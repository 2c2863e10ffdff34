import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native";
import { FakeBridge } from "../native/fakeBridge";
import { flush, imuPose } from "./testing";
import type { ImuDeviceInfo, ImuStatus, InputMode, SimPointerEvent } from "./types";
import { THORAX_SELECTED_DEVICE_KEY, useThoraxImuInput } from "./useThoraxImuInput";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setBridgeForTests(undefined);
});

function render(mode: InputMode) {
  return renderHook(({ m }) => useThoraxImuInput(m), { initialProps: { m: mode } });
}

function press(k: string, shiftKey = false, target: EventTarget = window) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey, cancelable: true, bubbles: true }));
  });
}

function drag(id: number, x: number, y: number): SimPointerEvent {
  return { pointerId: id, clientX: x, clientY: y, currentTarget: null };
}

describe("chest input: simulation", () => {
  beforeEach(() => setBridgeForTests(null));

  it("starts with one sample and steers by keys, Shift doubling the step", () => {
    const { result } = render("simulation");
    expect(result.current.status).toEqual({ connected: true, deviceName: "胸口模拟输入", batteryPercent: 100 });
    expect(result.current.pose!.timestampMs).toBe(0);
    expect(result.current.pose!.sequence).toBe(1);
    expect(result.current.streamReady).toBe(true);
    press("a");
    press("a");
    press("D", true);
    expect(result.current.pose!.angles.yaw).toBe(0);
    press("w");
    expect(result.current.pose!.angles.pitch).toBe(2);
    expect(result.current.pose!.sequence).toBe(5);
  });

  it("ignores keys typed into a field", () => {
    const { result } = render("simulation");
    const field = document.createElement("input");
    document.body.append(field);
    press("d", false, field);
    expect(result.current.pose!.angles.yaw).toBe(0);
    field.remove();
  });

  it.each([
    ["100 px up", -100, 12],
    ["1000 px up", -1000, 55],
    ["1000 px down", 1000, -55],
  ])("a drag of %s gives pitch %d", (_name, dy, pitch) => {
    const { result } = render("simulation");
    act(() => {
      result.current.beginPointer(drag(3, 0, 0));
      result.current.movePointer(drag(3, 0, dy));
      result.current.endPointer(drag(3, 0, dy));
      result.current.movePointer(drag(3, 50, 0));
    });
    expect(result.current.pose!.angles.pitch).toBeCloseTo(pitch, 9);
  });

  it("calibrates, records only valid samples, and resets the simulation", () => {
    const { result } = render("simulation");
    act(() => result.current.startRecording());
    press("d");
    act(() => {
      expect(result.current.calibrate()).toBe(true);
    });
    expect(result.current.ready).toBe(true);
    expect(result.current.pose!.filteredAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    press("d");
    const recorded = result.current.stopRecording();
    expect(recorded.map((r) => r.relativeAngles.yaw)).toEqual([2]);
    act(() => result.current.resetSimulation());
    expect(result.current.calibrated).toBe(false);
    expect(result.current.pose!.angles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    expect(result.current.pose!.sequence).toBe(1);
  });
});

describe("chest input: device mode", () => {
  let fake: FakeBridge;
  const connected: ImuStatus = { connected: true, deviceId: "C1", deviceName: "WT-chest", batteryPercent: 60, message: null };
  const entries: ImuDeviceInfo[] = [
    { id: "C1", name: "WT-chest", shortId: "C1", rssi: -55, connected: false },
    { id: "C2", name: "", shortId: "C2", rssi: null, connected: false },
  ];

  beforeEach(() => {
    fake = new FakeBridge();
    fake.handle("thorax_imu_status", () => ({ connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null }));
    fake.handle("scan_thorax_imu_devices", () => entries);
    fake.handle("connect_thorax_imu_device", (args) => ({ ...connected, deviceId: String(args.deviceId) }));
    fake.handle("disconnect_thorax_imu_device", () => ({ connected: false }));
    setBridgeForTests(fake);
  });

  it("connects, streams, measures the rate over a 120-reading window and goes stale", async () => {
    const { result } = render("device");
    await flush();
    await act(() => result.current.scan());
    await act(() => result.current.connect(entries[1]));
    expect(result.current.devices.map((d) => d.connected)).toEqual([false, true]);
    expect(localStorage.getItem(THORAX_SELECTED_DEVICE_KEY)).toBe("C2");
    expect(result.current.streamReady).toBe(false);
    const rates: number[] = [];
    for (let i = 0; i < 27; i++) {
      act(() => fake.emit("thorax-imu-pose", imuPose(i + 1, 10_000 + i * 10)));
      rates.push(result.current.frequencyHz);
    }
    expect(rates[18]).toBe(0); // 19 timestamps
    expect(rates[25]).toBe(0); // 26 timestamps span exactly 250 ms
    expect(rates[26]).toBe(100);
    expect(result.current.streamReady).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(550);
    });
    expect(result.current.streamReady).toBe(false);
    act(() => fake.emit("thorax-imu-pose", imuPose(30, 11_000)));
    expect(result.current.streamReady).toBe(true);
  });

  it("resets on a lost link, marks every entry not connected and clears the rate window", async () => {
    const { result } = render("device");
    await flush();
    await act(() => result.current.scan());
    await act(() => result.current.connect(entries[0]));
    for (let i = 0; i < 30; i++) act(() => fake.emit("thorax-imu-pose", imuPose(i + 1, i * 10)));
    act(() => {
      result.current.calibrate();
    });
    expect(result.current.ready).toBe(true);
    act(() => fake.emit("thorax-imu-status", { connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: "胸口 IMU 连接已断开，训练已暂停" }));
    expect([result.current.ready, result.current.calibrated, result.current.pose, result.current.frequencyHz]).toEqual([false, false, null, 0]);
    expect(result.current.devices.map((d) => d.connected)).toEqual([false, false]);
    expect(result.current.error).toBe("");
    // a fresh window: 19 readings after the reset give no rate even though the old ones would
    act(() => fake.emit("thorax-imu-status", connected));
    for (let i = 0; i < 19; i++) act(() => fake.emit("thorax-imu-pose", imuPose(i + 40, 1000 + i * 20)));
    expect(result.current.frequencyHz).toBe(0);
  });

  it("starts not connected after a switch from simulation, with the simulated calibration gone", async () => {
    const { result, rerender } = render("simulation");
    act(() => {
      result.current.calibrate();
    });
    expect(result.current.ready).toBe(true);
    rerender({ m: "device" });
    await flush();
    expect(result.current.status.connected).toBe(false);
    expect([result.current.pose, result.current.calibrated]).toEqual([null, false]);
    act(() => fake.emit("thorax-imu-status", connected));
    act(() => fake.emit("thorax-imu-pose", imuPose(1, 0)));
    expect(result.current.streamReady).toBe(true);
    expect(result.current.ready).toBe(false);
  });

  it("treats a reading without angles as invalid and never records it", async () => {
    const { result } = render("device");
    await flush();
    act(() => fake.emit("thorax-imu-status", connected));
    act(() => fake.emit("thorax-imu-pose", imuPose(1, 0)));
    act(() => {
      result.current.calibrate();
    });
    act(() => result.current.startRecording());
    const broken = { ...imuPose(2, 10), angles: null };
    act(() => fake.emit("thorax-imu-pose", broken));
    expect(result.current.pose!.valid).toBe(false);
    act(() => fake.emit("thorax-imu-pose", imuPose(3, 20)));
    expect(result.current.stopRecording().map((s) => s.sequence)).toEqual([3]);
  });

  it("keeps the status on a failing connect and resolves normally", async () => {
    fake.handle("connect_thorax_imu_device", () => {
      throw "胸口 IMU 连接失败：超时";
    });
    const { result } = render("device");
    await flush();
    await act(() => result.current.connect(entries[0]));
    expect(result.current.error).toBe("胸口 IMU 连接失败：超时");
    expect(result.current.status.connected).toBe(false);
    expect(result.current.connecting).toBe(false);
  });

  it("stores a connected device found at start and forgets it on disconnect", async () => {
    fake.handle("thorax_imu_status", () => connected);
    const { result } = render("device");
    await flush();
    expect(localStorage.getItem(THORAX_SELECTED_DEVICE_KEY)).toBe("C1");
    await act(() => result.current.disconnect());
    expect(localStorage.getItem(THORAX_SELECTED_DEVICE_KEY)).toBeNull();
    expect(result.current.status).toEqual({ connected: false });
  });
});
