// The chest input: the IMU input (`useImuInput`) with the chest's traits.
// Its readings go through the chest filter and are published as they arrive,
// without a display timeline; a lost link drops the stream and is not retried.
//
// Simulation, as tests drive it:
//  - keys on the window (not while typing into a field): A/D turn the chest
//    left/right, W/S tilt it forward/back, 2° a press (4° with Shift); every
//    press makes one reading;
//  - a drag on a board through `beginPointer`/`movePointer`/`endPointer`:
//    0.18° of yaw per pixel to the right, 0.12° of pitch per pixel upwards;
//  - in browser mode only, `window.__velmoraSimulatedThorax.set({yaw,
//    pitch})` sets the simulated angles and makes one reading.
import { isDesktop } from "../native";
import { isTypingTarget, type ImuLinkNames } from "./imuLink";
import { createImmediateTimeline } from "./poseTimeline";
import { createThoraxPoseFilter } from "./thoraxPoseFilter";
import type { AngleTriple, ImuStatus, InputMode, ThoraxPoseInput, ThoraxPoseSample } from "./types";
import { useImuInput, type ImuInputTraits, type SimulatedInput } from "./useImuInput";

export const THORAX_SELECTED_DEVICE_KEY = "jv-thorax-selected-device";
export const THORAX_DESKTOP_ONLY_ERROR = "真实胸口设备需要在桌面版 App 中使用";
export const SIMULATED_THORAX_STATUS: ImuStatus = Object.freeze({ connected: true, deviceName: "胸口模拟输入", batteryPercent: 100 });
const THORAX_LINK: ImuLinkNames = {
  poseEvent: "thorax-imu-pose",
  statusEvent: "thorax-imu-status",
  statusCommand: "thorax_imu_status",
  scanCommand: "scan_thorax_imu_devices",
};

export const thoraxInputConstants = Object.freeze({
  rateWindow: 120,
  minRateSamples: 20,
  minRateSpanMs: 250,
  staleAfterMs: 450,
  staleCheckMs: 100,
  keyStep: 2,
  shiftKeyStep: 4,
  yawPerPx: 0.18,
  pitchPerPx: 0.12,
  maxPitch: 55,
});

export interface SimulatedThoraxHook {
  set(angles: Partial<Pick<AngleTriple, "yaw" | "pitch">>): void;
  get(): AngleTriple;
}

declare global {
  interface Window {
    __velmoraSimulatedThorax?: SimulatedThoraxHook;
  }
}

/** Every key press or drag step moves the chest and makes one reading; it starts with a reading at 0. */
const steppedSimulation: SimulatedInput = {
  start(context) {
    context.restart();
    const C = thoraxInputConstants;
    const onKeyDown = (e: KeyboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const step = e.shiftKey ? C.shiftKeyStep : C.keyStep;
      switch (e.key.toLowerCase()) {
        case "a":
          context.sim.yaw -= step;
          break;
        case "d":
          context.sim.yaw += step;
          break;
        case "w":
          context.sim.pitch += step;
          break;
        case "s":
          context.sim.pitch -= step;
          break;
        default:
          return;
      }
      e.preventDefault();
      context.read();
    };
    window.addEventListener("keydown", onKeyDown);
    let hook: SimulatedThoraxHook | null = null;
    if (!isDesktop()) {
      hook = {
        set(angles) {
          if (angles.yaw !== undefined) context.sim.yaw = angles.yaw;
          if (angles.pitch !== undefined) context.sim.pitch = angles.pitch;
          context.read();
        },
        get: () => ({ yaw: context.sim.yaw, pitch: context.sim.pitch, roll: context.sim.roll }),
      };
      window.__velmoraSimulatedThorax = hook;
    }
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      if (hook && window.__velmoraSimulatedThorax === hook) delete window.__velmoraSimulatedThorax;
    };
  },
  accepts: () => true,
  drag(sim, dx, dy) {
    const C = thoraxInputConstants;
    sim.yaw += dx * C.yawPerPx;
    sim.pitch = Math.min(C.maxPitch, Math.max(-C.maxPitch, sim.pitch - dy * C.pitchPerPx));
    return true;
  },
  releasesCapture: false,
  reset: (context) => context.restart(),
};

const thoraxTraits: ImuInputTraits<ThoraxPoseSample> = {
  link: { ...THORAX_LINK, connectCommand: "connect_thorax_imu_device", disconnectCommand: "disconnect_thorax_imu_device", resetCommand: "reset_thorax_imu_device" },
  selectedDeviceKey: THORAX_SELECTED_DEVICE_KEY,
  desktopOnlyError: THORAX_DESKTOP_ONLY_ERROR,
  calibrationFailedError: null,
  simulatedStatus: SIMULATED_THORAX_STATUS,
  unlistedDeviceName: null,
  createPipeline() {
    const filter = createThoraxPoseFilter();
    return {
      process: (reading) => filter.process(reading),
      calibrate: () => filter.calibrate(),
      reset: () => filter.reset(),
      latest: () => filter.latest(),
    };
  },
  lostLink: "clear",
  reconnectDelayMs: null,
  createTimeline: () => createImmediateTimeline<ThoraxPoseSample>(),
  rate: {
    window: thoraxInputConstants.rateWindow,
    minSamples: thoraxInputConstants.minRateSamples,
    minSpanMs: thoraxInputConstants.minRateSpanMs,
    strictlyAbove: true,
    updateEveryMs: 0,
  },
  stale: { afterMs: thoraxInputConstants.staleAfterMs, checkMs: thoraxInputConstants.staleCheckMs },
  simulation: steppedSimulation,
};

export function useThoraxImuInput(inputMode: InputMode): ThoraxPoseInput {
  return useImuInput(inputMode, thoraxTraits);
}
