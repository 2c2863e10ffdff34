import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../native";
import { FakeBridge } from "../native/fakeBridge";
import { advance, flush, installFakeFrames, imuPose, type FakeFrames } from "./testing";
import type { ImuDeviceInfo, ImuStatus, InputMode, SimPointerEvent } from "./types";
import { CALIBRATION_FAILED_ERROR, DESKTOP_ONLY_ERROR, NECK_SELECTED_DEVICE_KEY, useZuzuImuInput } from "./useZuzuImuInput";

let frames: FakeFrames;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  frames = installFakeFrames();
  localStorage.clear();
});

afterEach(() => {
  cleanup();
  frames.restore();
  vi.useRealTimers();
  setBridgeForTests(undefined);
});

function render(mode: InputMode) {
  return renderHook(({ m }) => useZuzuImuInput(m), { initialProps: { m: mode } });
}

function pointer(id: number, x: number, y: number, isPrimary = true): SimPointerEvent {
  return { pointerId: id, clientX: x, clientY: y, isPrimary, currentTarget: null };
}

function key(type: "keydown" | "keyup", k: string) {
  act(() => {
    window.dispatchEvent(new KeyboardEvent(type, { key: k, cancelable: true }));
  });
}

describe("head input: simulation", () => {
  beforeEach(() => setBridgeForTests(null));

  it("turns yaw at 32 deg/s while ArrowRight is held and stops at 80", async () => {
    const { result } = render("simulation");
    expect(result.current.status).toEqual({ connected: true, deviceName: "模拟输入", batteryPercent: 100 });
    expect(result.current.streamReady).toBe(true);
    key("keydown", "ArrowRight");
    await advance(990);
    act(() => frames.frame());
    expect(result.current.pose!.angles.yaw).toBeCloseTo(32 * 0.99, 1);
    await advance(3000);
    act(() => frames.frame());
    expect(result.current.pose!.angles.yaw).toBe(80);
    key("keyup", "ArrowRight");
    key("keydown", "q");
    await advance(330);
    act(() => frames.frame());
    expect(result.current.pose!.angles.roll).toBeCloseTo(-32 * 0.33, 1);
  });

  it("moves at most 2.56 degrees on a tick that comes 200 ms late", async () => {
    render("simulation");
    const fakeNow = performance.now.bind(performance);
    let late = 0;
    vi.spyOn(performance, "now").mockImplementation(() => fakeNow() + late);
    key("keydown", "ArrowRight");
    await advance(66);
    const before = window.__velmoraSimulatedHead!.get().yaw;
    expect(before).toBeCloseTo(32 * 0.066, 6);
    late = 200;
    await advance(33);
    expect(window.__velmoraSimulatedHead!.get().yaw - before).toBeCloseTo(2.56, 9);
  });

  it("suppresses the default action of its keys only, and leaves keys typed into a field alone", async () => {
    const { result } = render("simulation");
    const arrow = new KeyboardEvent("keydown", { key: "ArrowUp", cancelable: true });
    const other = new KeyboardEvent("keydown", { key: "x", cancelable: true });
    window.dispatchEvent(arrow);
    window.dispatchEvent(other);
    expect([arrow.defaultPrevented, other.defaultPrevented]).toEqual([true, false]);
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "ArrowUp" }));
    const field = document.createElement("input");
    document.body.append(field);
    const typed = new KeyboardEvent("keydown", { key: "e", cancelable: true, bubbles: true });
    field.dispatchEvent(typed);
    expect(typed.defaultPrevented).toBe(false);
    await advance(330);
    act(() => frames.frame());
    expect(result.current.pose!.angles.roll).toBe(0);
    field.remove();
  });

  it.each([
    ["100 px right", [[0, 0], [100, 0]], true, { yaw: 14, pitch: 0 }],
    ["100 px down", [[0, 0], [0, 100]], true, { yaw: 0, pitch: -14 }],
    ["a non-primary pointer", [[0, 0], [100, 100]], false, { yaw: 0, pitch: 0 }],
    ["far right is clamped", [[0, 0], [1000, 0]], true, { yaw: 80, pitch: 0 }],
  ] as [string, [number, number][], boolean, { yaw: number; pitch: number }][])(
    "a drag of %s",
    async (_name, path, primary, expected) => {
      const { result } = render("simulation");
      act(() => {
        result.current.beginPointer(pointer(1, path[0][0], path[0][1], primary));
        for (const [x, y] of path.slice(1)) result.current.movePointer(pointer(1, x, y, primary));
        result.current.endPointer(pointer(1, 0, 0, primary));
      });
      await advance(33);
      act(() => frames.frame());
      expect(result.current.pose!.angles.yaw).toBeCloseTo(expected.yaw, 6);
      expect(result.current.pose!.angles.pitch).toBeCloseTo(expected.pitch, 6);
    },
  );

  it("calibrates: fails quietly before the first reading, then zeroes and follows the pointer", async () => {
    const { result } = render("simulation");
    let ok = true;
    act(() => {
      ok = result.current.calibrate();
    });
    expect(ok).toBe(false);
    expect(result.current.error).toBe("");
    act(() => {
      result.current.beginPointer(pointer(1, 0, 0));
      result.current.movePointer(pointer(1, 50, 0));
    });
    await advance(66);
    act(() => {
      ok = result.current.calibrate();
    });
    expect(ok).toBe(true);
    expect(result.current.ready).toBe(true);
    expect(result.current.pose!.filteredAngles).toEqual({ yaw: 0, pitch: 0, roll: 0 });
    act(() => result.current.movePointer(pointer(1, 150, 0)));
    await advance(33 * 30);
    act(() => frames.frame());
    expect(result.current.pose!.relativeAngles.yaw).toBeCloseTo(14, 3);
    expect(result.current.pose!.filteredAngles.yaw).toBeCloseTo(14, 1);
    act(() => result.current.resetSimulation());
    expect(result.current.calibrated).toBe(false);
    expect(result.current.ready).toBe(false);
  });

  it("records only valid samples and returns the same copy twice", async () => {
    const { result } = render("simulation");
    act(() => result.current.startRecording());
    await advance(33 * 3);
    act(() => {
      result.current.calibrate();
    });
    await advance(33 * 4);
    let first: unknown[] = [];
    let second: unknown[] = [];
    act(() => {
      first = result.current.stopRecording();
    });
    await advance(33 * 4);
    act(() => {
      second = result.current.stopRecording();
    });
    expect(first).toHaveLength(4);
    expect(first.every((s) => (s as { valid: boolean }).valid)).toBe(true);
    expect(second).toEqual(first);
  });

  it("offers the browser test hook that feeds the simulated angles", async () => {
    const { result, unmount } = render("simulation");
    act(() => window.__velmoraSimulatedHead!.set({ yaw: 25, pitch: -90 }));
    await advance(33);
    act(() => frames.frame());
    expect(result.current.pose!.angles).toEqual({ yaw: 25, pitch: -55, roll: 0 });
    unmount();
    expect(window.__velmoraSimulatedHead).toBeUndefined();
  });
});

describe("head input: device mode in a plain browser", () => {
  beforeEach(() => setBridgeForTests(null));

  it("reports that real devices need the desktop app and stays not connected", async () => {
    const { result } = render("device");
    await act(() => result.current.scan());
    expect(result.current.error).toBe(DESKTOP_ONLY_ERROR);
    expect(result.current.status).toEqual({ connected: false });
    let ok = true;
    act(() => {
      ok = result.current.calibrate();
    });
    expect(ok).toBe(false);
    expect(result.current.error).toBe(CALIBRATION_FAILED_ERROR);
  });
});

describe("head input: device mode", () => {
  let fake: FakeBridge;
  let linkConnected: boolean;
  const connectedStatus: ImuStatus = { connected: true, deviceId: "AA:BB:CC:DD:EE:01", deviceName: "WT901", batteryPercent: null, message: null };
  const lost: ImuStatus = { connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: "颈部 IMU 连接已断开，训练已暂停" };

  beforeEach(() => {
    fake = new FakeBridge();
    linkConnected = false;
    fake.handle("zuzu_imu_status", () => (linkConnected ? connectedStatus : { ...lost, message: null }));
    fake.handle("disconnect_zuzu_imu_device", (_a, f) => {
      const st = { connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null };
      f.emit("zuzu-imu-status", st);
      return st;
    });
    setBridgeForTests(fake);
  });

  async function connectedInput() {
    linkConnected = true;
    const hook = render("device");
    await flush();
    expect(hook.result.current.status.connected).toBe(true);
    return hook;
  }

  /** Sends n readings 10 ms apart by sample time, advancing the page clock by `pageStep` each. */
  async function stream(n: number, startTs: number, pageStep = 10) {
    for (let i = 0; i < n; i++) {
      act(() => fake.emit("zuzu-imu-pose", imuPose(i + 1, startTs + i * 10)));
      if (pageStep) await advance(pageStep);
    }
  }

  it("measures 100 Hz from 100 readings and nothing from 99", async () => {
    const { result } = await connectedInput();
    await stream(99, 1_000_000);
    expect(result.current.frequencyHz).toBe(0);
    await stream(1, 1_000_990);
    expect(result.current.frequencyHz).toBe(100);
    expect(result.current.streamReady).toBe(true);
    expect(result.current.ready).toBe(false);
  });

  it.each([
    ["readings every 10 ms", [10], 35],
    ["bursts of three every 30 ms", [0, 0, 30], 38],
    ["a reading every 100 ms", [100], 85],
    ["every 32 ms", [32], 40],
  ] as [string, number[], number][])("settles the playback delay with %s", async (_name, pattern, delay) => {
    const { result } = await connectedInput();
    let ts = 5_000_000;
    for (let i = 0; i < 60; i++) {
      act(() => fake.emit("zuzu-imu-pose", imuPose(i + 1, ts)));
      ts += 10;
      const step = pattern[i % pattern.length];
      if (step) await advance(step);
    }
    // a frame right at the last arrival shows the newest sample time minus the delay
    act(() => fake.emit("zuzu-imu-pose", imuPose(100, ts)));
    act(() => frames.frame(performance.now()));
    expect(result.current.pose!.timestampMs).toBe(ts - delay);
  });

  it("advances the display time with the page clock up to the newest sample, never backwards", async () => {
    const { result } = await connectedInput();
    let ts = 1000 - 32 * 10;
    for (let i = 0; i < 10; i++) {
      act(() => fake.emit("zuzu-imu-pose", imuPose(i + 1, ts)));
      ts += 32;
      await advance(32);
    }
    // the delay is now 40 ms; the reading stamped 1000 arrives
    act(() => fake.emit("zuzu-imu-pose", imuPose(11, 1000)));
    const arrival = performance.now();
    const shown: number[] = [];
    for (const after of [0, 25, 40, 60]) {
      act(() => frames.frame(arrival + after));
      shown.push(result.current.poseRef.current!.timestampMs);
    }
    expect(shown).toEqual([960, 985, 1000, 1000]);
    // a late reading whose delayed time lies behind the display does not move it back
    act(() => fake.emit("zuzu-imu-pose", imuPose(12, 1010)));
    act(() => frames.frame(performance.now()));
    expect(result.current.pose!.timestampMs).toBe(1000);
  });

  it("goes stale after 450 ms without readings and recovers with the next one, calibration kept", async () => {
    const { result } = await connectedInput();
    await stream(40, 2_000_000);
    act(() => {
      expect(result.current.calibrate()).toBe(true);
    });
    expect(result.current.ready).toBe(true);
    await advance(400);
    expect(result.current.streamReady).toBe(true);
    await advance(100);
    expect(result.current.streamReady).toBe(false);
    expect(result.current.ready).toBe(false);
    await stream(1, 2_000_900, 0);
    expect(result.current.streamReady).toBe(true);
    expect(result.current.calibrated).toBe(true);
  });

  it("reconnects after a link loss at 1200 ms, then 2400, 4800, 8000 and 8000 ms after each failure", async () => {
    localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
    const attempts: number[] = [];
    fake.handle("connect_zuzu_imu_device", () => {
      attempts.push(performance.now());
      throw "颈部 IMU 连接失败：超时";
    });
    const { result } = await connectedInput();
    const lossAt = performance.now();
    act(() => fake.emit("zuzu-imu-status", lost));
    expect(result.current.error).toBe(lost.message);
    expect(result.current.streamReady).toBe(false);
    await advance(1200 + 2400 + 4800 + 8000 + 8000 + 100);
    expect(attempts.map((t, i) => t - (i ? attempts[i - 1] : lossAt))).toEqual([1200, 2400, 4800, 8000, 8000]);
    expect(result.current.error).toBe("颈部 IMU 连接失败：超时");
  });

  it("tries a stored device at once when device mode starts not connected", async () => {
    localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
    fake.handle("connect_zuzu_imu_device", (_a, f) => {
      f.emit("zuzu-imu-status", connectedStatus);
      return connectedStatus;
    });
    const { result } = render("device");
    await flush();
    await advance(0);
    expect(fake.callsOf("connect_zuzu_imu_device")).toEqual([{ cmd: "connect_zuzu_imu_device", args: { deviceId: "AA:BB:CC:DD:EE:01" } }]);
    expect(result.current.status).toEqual(connectedStatus);
    expect(result.current.devices).toEqual([
      { id: "AA:BB:CC:DD:EE:01", name: "WT901", shortId: ":EE:01", connected: true },
    ]);
  });

  it.each([
    ["no stored id", () => localStorage.removeItem(NECK_SELECTED_DEVICE_KEY)],
    ["a status saying connected again", () => fake.emit("zuzu-imu-status", connectedStatus)],
    ["a connect by hand", () => void 0],
  ])("arms no attempt after a link loss with %s", async (name, between) => {
    localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
    fake.handle("scan_zuzu_imu_devices", () => [{ id: "X", name: "WT", shortId: "X", rssi: -50, connected: false }]);
    const connects: string[] = [];
    fake.handle("connect_zuzu_imu_device", (args) => {
      connects.push(String(args.deviceId));
      return { ...connectedStatus, deviceId: String(args.deviceId) };
    });
    const { result } = await connectedInput();
    act(() => fake.emit("zuzu-imu-status", lost));
    act(() => between());
    if (name === "a connect by hand") {
      await act(() => result.current.connect({ id: "BB", name: "", shortId: "BB", connected: false }));
    }
    await advance(20_000);
    expect(fake.callsOf("scan_zuzu_imu_devices")).toEqual([]);
    expect(connects).toEqual(name === "a connect by hand" ? ["BB"] : []);
  });

  it("remembers the device the link is already connected to when device mode starts, and reconnects to it after a loss", async () => {
    fake.handle("connect_zuzu_imu_device", (args) => ({ ...connectedStatus, deviceId: String(args.deviceId) }));
    await connectedInput();
    expect(localStorage.getItem(NECK_SELECTED_DEVICE_KEY)).toBe("AA:BB:CC:DD:EE:01");
    act(() => fake.emit("zuzu-imu-status", lost));
    await advance(1200);
    expect(fake.callsOf("connect_zuzu_imu_device").map((call) => call.args)).toEqual([{ deviceId: "AA:BB:CC:DD:EE:01" }]);
  });

  it("stops reconnecting after the user's disconnect and forgets the device", async () => {
    localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
    fake.handle("connect_zuzu_imu_device", () => {
      throw "失败";
    });
    const { result } = await connectedInput();
    act(() => fake.emit("zuzu-imu-status", lost));
    await advance(1200);
    expect(fake.callsOf("connect_zuzu_imu_device")).toHaveLength(1);
    await act(() => result.current.disconnect());
    expect(localStorage.getItem(NECK_SELECTED_DEVICE_KEY)).toBeNull();
    expect(result.current.error).toBe("失败");
    await advance(30_000);
    expect(fake.callsOf("connect_zuzu_imu_device")).toHaveLength(1);
  });

  it.each(["disconnect", "resetDevice"] as const)(
    "discards an attempt in flight on the user's %s and takes down the link it made",
    async (op) => {
      localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
      let answer: (st: ImuStatus) => void = () => {};
      fake.handle("connect_zuzu_imu_device", () => new Promise<ImuStatus>((done) => (answer = done)));
      fake.handle("reset_zuzu_imu_device", (_a, f) => {
        const st = { connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null };
        f.emit("zuzu-imu-status", st);
        return st;
      });
      const { result } = await connectedInput();
      act(() => fake.emit("zuzu-imu-status", lost));
      await advance(1200);
      expect(fake.callsOf("connect_zuzu_imu_device")).toHaveLength(1);
      await act(() => result.current[op]());
      const before = fake.callsOf("disconnect_zuzu_imu_device").length;
      answer(connectedStatus);
      await flush();
      expect(fake.callsOf("disconnect_zuzu_imu_device")).toHaveLength(before + 1);
      expect(result.current.status.connected).toBe(false);
      expect(result.current.connecting).toBe(false);
      expect(localStorage.getItem(NECK_SELECTED_DEVICE_KEY)).toBeNull();
      await advance(30_000);
      expect(fake.callsOf("connect_zuzu_imu_device")).toHaveLength(1);
    },
  );

  it("ignores the outcome of an attempt still under way when the mode is left", async () => {
    localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
    let answer: (st: ImuStatus) => void = () => {};
    fake.handle("connect_zuzu_imu_device", () => new Promise<ImuStatus>((done) => (answer = done)));
    const { result, rerender } = render("device");
    await flush();
    await advance(0);
    expect(fake.callsOf("connect_zuzu_imu_device")).toHaveLength(1);
    rerender({ m: "simulation" });
    answer(connectedStatus);
    await flush();
    expect(result.current.status.deviceName).toBe("模拟输入");
    expect(result.current.devices).toEqual([]);
    expect(fake.callsOf("disconnect_zuzu_imu_device")).toEqual([]);
  });

  it("shows no message and arms nothing for the status that the user's disconnect causes", async () => {
    localStorage.setItem(NECK_SELECTED_DEVICE_KEY, "AA:BB:CC:DD:EE:01");
    fake.handle("disconnect_zuzu_imu_device", (_a, f) => {
      f.emit("zuzu-imu-status", lost);
      return lost;
    });
    fake.handle("connect_zuzu_imu_device", () => connectedStatus);
    const { result } = await connectedInput();
    await act(() => result.current.disconnect());
    expect(result.current.error).toBe("");
    await advance(20_000);
    expect(fake.callsOf("connect_zuzu_imu_device")).toEqual([]);
  });

  it("keeps the device list in step with connect, link loss and scan failures", async () => {
    const scanned: ImuDeviceInfo[] = [
      { id: "AA:00:00:00:00:01", name: "WT-A", shortId: "000001", rssi: -50, connected: false },
      { id: "AA:00:00:00:00:02", name: "WT-B", shortId: "000002", rssi: -80, connected: false },
    ];
    fake.handle("scan_zuzu_imu_devices", () => scanned);
    fake.handle("connect_zuzu_imu_device", (args) =>
      args.deviceId === "CC:11:22:33:44:55"
        ? { ...connectedStatus, deviceId: null, deviceName: null }
        : { ...connectedStatus, deviceId: String(args.deviceId), deviceName: "WT-B" },
    );
    const { result } = render("device");
    await flush();
    await act(() => result.current.scan());
    await act(() => result.current.connect(scanned[1]));
    expect(result.current.devices.map((d) => d.connected)).toEqual([false, true]);
    expect(localStorage.getItem(NECK_SELECTED_DEVICE_KEY)).toBe("AA:00:00:00:00:02");
    await act(() => result.current.connect({ id: "CC:11:22:33:44:55", name: "", shortId: "", connected: false }));
    expect(result.current.devices[2]).toEqual({ id: "CC:11:22:33:44:55", name: "WT9011DCL-BT50", shortId: ":44:55", connected: true });
    expect(result.current.devices.map((d) => d.connected)).toEqual([false, false, true]);
    act(() => fake.emit("zuzu-imu-status", lost));
    expect(result.current.devices.map((d) => d.connected)).toEqual([false, false, false]);
    fake.handle("scan_zuzu_imu_devices", () => {
      throw "蓝牙适配器不可用";
    });
    await act(() => result.current.scan());
    expect(result.current.error).toBe("蓝牙适配器不可用");
    expect(result.current.devices).toHaveLength(3);
    expect(result.current.scanning).toBe(false);
  });

  it("drops calibration and the stream on a link loss and ignores events after leaving the mode", async () => {
    const { result, rerender } = await connectedInput();
    await stream(40, 3_000_000);
    act(() => {
      result.current.calibrate();
    });
    act(() => fake.emit("zuzu-imu-status", lost));
    expect(result.current.calibrated).toBe(false);
    expect(result.current.pose).not.toBeNull();
    rerender({ m: "simulation" });
    await flush();
    expect(fake.listenerCount("zuzu-imu-pose")).toBe(0);
    expect(fake.listenerCount("zuzu-imu-status")).toBe(0);
    act(() => fake.emit("zuzu-imu-status", connectedStatus));
    expect(result.current.status.deviceName).toBe("模拟输入");
  });

  it("removes a listener whose registration completes after the mode was left", async () => {
    linkConnected = true;
    const { rerender } = render("device");
    rerender({ m: "simulation" });
    await flush();
    await advance(0);
    expect(fake.listenerCount("zuzu-imu-pose")).toBe(0);
    expect(fake.listenerCount("zuzu-imu-status")).toBe(0);
  });
});
