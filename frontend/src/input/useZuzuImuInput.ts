// The head input: the IMU input (`useImuInput`) with the head's traits. Its
// readings go through the head pose processor; the samples are buffered and
// once per display frame the one at an adaptively delayed display time is
// published; a lost link is retried with growing pauses.
//
// Simulation, as tests drive it:
//  - keys on the window (not while typing into a field): ArrowLeft/ArrowRight
//    turn yaw, ArrowUp/ArrowDown pitch, Q/E roll, at 32°/s while held; a
//    reading is made every 33 ms;
//  - a primary-pointer drag on a board (`beginPointer`/`movePointer`/
//    `endPointer`): 0.14° of yaw per pixel to the right, 0.14° of pitch per
//    pixel upwards;
//  - in browser mode only, `window.__velmoraSimulatedHead.set({yaw, pitch,
//    roll})` sets the simulated angles (clamped as above) and `get()` reads
//    them; the next tick turns them into a reading like any key or drag.
import { clamp } from "../math";
import { isDesktop } from "../native";
import { isTypingTarget, markAllDisconnected, type ImuLinkNames } from "./imuLink";
import { createPoseProcessor } from "./poseProcessor";
import { createDelayedTimeline, reconnectDelayMs, timelineConstants as T } from "./poseTimeline";
import type { AngleTriple, ImuStatus, InputMode, PoseInput, PoseSample } from "./types";
import { useImuInput, type ImuInputTraits, type SimulatedInput } from "./useImuInput";

export const NECK_SELECTED_DEVICE_KEY = "jv-neck-selected-device";
export const DESKTOP_ONLY_ERROR = "真实设备模式需要在桌面版 App 中使用";
export const CALIBRATION_FAILED_ERROR = "校准失败，请检查设备输入";
export const SIMULATED_HEAD_STATUS: ImuStatus = Object.freeze({ connected: true, deviceName: "模拟输入", batteryPercent: 100 });

const ZUZU_LINK: ImuLinkNames = {
  poseEvent: "zuzu-imu-pose",
  statusEvent: "zuzu-imu-status",
  statusCommand: "zuzu_imu_status",
  scanCommand: "scan_zuzu_imu_devices",
};

export const simulationConstants = Object.freeze({
  tickMs: 33,
  maxStepS: 0.08,
  keyRate: 32,
  pointerDegPerPx: 0.14,
  maxYaw: 80,
  maxPitch: 55,
  maxRoll: 40,
});

const SIM_KEYS = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "q", "Q", "e", "E"]);

export interface SimulatedHeadHook {
  set(angles: Partial<AngleTriple>): void;
  get(): AngleTriple;
}

declare global {
  interface Window {
    __velmoraSimulatedHead?: SimulatedHeadHook;
  }
}

export { isTypingTarget, markAllDisconnected };

/** Held keys turn the head at a steady rate; a reading is made every tick. */
const heldKeySimulation: SimulatedInput = {
  start(context) {
    const C = simulationConstants;
    const held = new Set<string>();
    const onKeyDown = (e: KeyboardEvent) => {
      // Keys typed into a field stay with the field: Q and E are letters of names.
      if (!SIM_KEYS.has(e.key) || isTypingTarget(e.target)) return;
      held.add(e.key.toLowerCase());
      e.preventDefault();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      held.delete(e.key.toLowerCase());
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    let lastTick = performance.now();
    const tick = setInterval(() => {
      const now = performance.now();
      const step = Math.min(C.maxStepS, Math.max(0, (now - lastTick) / 1000));
      lastTick = now;
      const sim = context.sim;
      const d = C.keyRate * step;
      if (held.has("arrowleft")) sim.yaw -= d;
      if (held.has("arrowright")) sim.yaw += d;
      if (held.has("arrowup")) sim.pitch += d;
      if (held.has("arrowdown")) sim.pitch -= d;
      if (held.has("q")) sim.roll -= d;
      if (held.has("e")) sim.roll += d;
      sim.yaw = clamp(sim.yaw, -C.maxYaw, C.maxYaw);
      sim.pitch = clamp(sim.pitch, -C.maxPitch, C.maxPitch);
      sim.roll = clamp(sim.roll, -C.maxRoll, C.maxRoll);
      context.read();
    }, C.tickMs);
    let hook: SimulatedHeadHook | null = null;
    if (!isDesktop()) {
      hook = {
        set(angles) {
          if (angles.yaw !== undefined) context.sim.yaw = clamp(angles.yaw, -C.maxYaw, C.maxYaw);
          if (angles.pitch !== undefined) context.sim.pitch = clamp(angles.pitch, -C.maxPitch, C.maxPitch);
          if (angles.roll !== undefined) context.sim.roll = clamp(angles.roll, -C.maxRoll, C.maxRoll);
        },
        get: () => ({ yaw: context.sim.yaw, pitch: context.sim.pitch, roll: context.sim.roll }),
      };
      window.__velmoraSimulatedHead = hook;
    }
    return () => {
      clearInterval(tick);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      held.clear();
      if (hook && window.__velmoraSimulatedHead === hook) delete window.__velmoraSimulatedHead;
    };
  },
  accepts: (e) => e.isPrimary !== false,
  drag(sim, dx, dy) {
    const C = simulationConstants;
    sim.yaw = clamp(sim.yaw + dx * C.pointerDegPerPx, -C.maxYaw, C.maxYaw);
    sim.pitch = clamp(sim.pitch - dy * C.pointerDegPerPx, -C.maxPitch, C.maxPitch);
    // the next tick makes the reading
    return false;
  },
  releasesCapture: true,
  reset: (context) => context.zero(),
};

const zuzuTraits: ImuInputTraits<PoseSample> = {
  link: { ...ZUZU_LINK, connectCommand: "connect_zuzu_imu_device", disconnectCommand: "disconnect_zuzu_imu_device", resetCommand: "reset_zuzu_imu_device" },
  selectedDeviceKey: NECK_SELECTED_DEVICE_KEY,
  desktopOnlyError: DESKTOP_ONLY_ERROR,
  calibrationFailedError: CALIBRATION_FAILED_ERROR,
  simulatedStatus: SIMULATED_HEAD_STATUS,
  unlistedDeviceName: "WT9011DCL-BT50",
  createPipeline() {
    const processor = createPoseProcessor();
    return {
      process: (reading) => processor.process(reading),
      // A device keeps its gyro bias across a recalibration.
      calibrate: (device) => processor.calibrate({ requireStableWindow: false, preserveGyroBias: device && processor.isCalibrated() }),
      reset: () => processor.reset(),
      latest: () => processor.latest(),
    };
  },
  lostLink: "hold",
  reconnectDelayMs,
  createTimeline: () => createDelayedTimeline<PoseSample>(),
  rate: { window: T.rateWindow, minSamples: T.minRateSamples, minSpanMs: T.minRateSpanMs, strictlyAbove: false, updateEveryMs: T.rateUpdateEveryMs },
  stale: { afterMs: T.staleAfterMs, checkMs: T.staleCheckMs },
  simulation: heldKeySimulation,
};

export function useZuzuImuInput(inputMode: InputMode): PoseInput {
  return useImuInput(inputMode, zuzuTraits);
}
