// The chest input: drives the chest IMU through the chest commands and events
// (device mode) or simulates it from keys and pointer drags, filters every
// reading at once and publishes it without a display timeline. Same shape as
// the head input; no automatic reconnection.
//
// Simulation, as tests drive it:
//  - keys on the window (not while typing into a field): A/D turn the chest
//    left/right, W/S tilt it forward/back, 2° a press (4° with Shift); every
//    press makes one reading;
//  - a drag on a board through `beginPointer`/`movePointer`/`endPointer`:
//    0.18° of yaw per pixel to the right, 0.12° of pitch per pixel upwards;
//  - in browser mode only, `window.__velmoraSimulatedThorax.set({yaw,
//    pitch})` sets the simulated angles and makes one reading.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, isDesktop } from "../native";
import {
  DISCONNECTED_STATUS as DISCONNECTED,
  isTypingTarget,
  markAllDisconnected,
  rememberDeviceId,
  scanImuDevices,
  useInputObject,
  watchImuLink,
  type ImuLinkNames,
} from "./imuLink";
import { createSimulatedPoseReading } from "./poseProcessor";
import { errorText, pushBounded, rateFromTimestamps } from "./poseTimeline";
import { createThoraxPoseFilter, type ThoraxPoseFilter } from "./thoraxPoseFilter";
import { SampleRecorder } from "./sampleRecorder";
import type { AngleTriple, ImuDeviceInfo, ImuStatus, InputMode, PoseReading, SimPointerEvent, ThoraxPoseInput, ThoraxPoseSample } from "./types";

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

const store = (id: string | null) => rememberDeviceId(THORAX_SELECTED_DEVICE_KEY, id);

interface Internals {
  filter: ThoraxPoseFilter;
  mode: InputMode;
  status: ImuStatus;
  recorder: SampleRecorder<ThoraxPoseSample>;
  lastReading: number | null;
  timestamps: number[];
  stale: boolean;
  sim: { yaw: number; pitch: number; roll: number; sequence: number };
  drag: { id: number; x: number; y: number } | null;
  generation: number;
}

export function useThoraxImuInput(inputMode: InputMode): ThoraxPoseInput {
  const internals = useRef<Internals | null>(null);
  if (!internals.current) {
    internals.current = {
      filter: createThoraxPoseFilter(),
      mode: inputMode,
      status: DISCONNECTED,
      recorder: new SampleRecorder(),
      lastReading: null,
      timestamps: [],
      stale: false,
      sim: { yaw: 0, pitch: 0, roll: 0, sequence: 0 },
      drag: null,
      generation: 0,
    };
  }
  const s = internals.current;
  const poseRef = useRef<ThoraxPoseSample | null>(null);
  const [pose, setPose] = useState<ThoraxPoseSample | null>(null);
  const [status, setStatusState] = useState<ImuStatus>(DISCONNECTED);
  const [devices, setDevices] = useState<ImuDeviceInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState("");
  const [frequencyHz, setFrequencyHz] = useState(0);
  const [calibrated, setCalibrated] = useState(false);
  const [stale, setStaleState] = useState(false);

  const setStatus = useCallback((next: ImuStatus) => {
    s.status = next;
    setStatusState(next);
  }, [s]);
  const setStale = useCallback((next: boolean) => {
    if (s.stale === next) return;
    s.stale = next;
    setStaleState(next);
  }, [s]);

  const processReading = useCallback(
    (reading: PoseReading) => {
      const sample = s.filter.process(reading);
      poseRef.current = sample;
      setPose(sample);
      s.lastReading = performance.now();
      setStale(false);
      if (sample.valid) s.recorder.add(sample);
      const C = thoraxInputConstants;
      pushBounded(s.timestamps, reading.timestampMs, C.rateWindow);
      if (s.timestamps.length >= C.minRateSamples) {
        const rate = rateFromTimestamps(s.timestamps, C.minRateSpanMs, true);
        if (rate !== null) setFrequencyHz(rate);
      }
    },
    [s, setStale],
  );

  const resetInput = useCallback(() => {
    s.filter.reset();
    poseRef.current = null;
    setPose(null);
    setCalibrated(false);
    setFrequencyHz(0);
    setStale(false);
    s.timestamps = [];
  }, [s, setStale]);

  const simulatedReading = useCallback((timestampMs: number) => {
    s.sim.sequence += 1;
    processReading(createSimulatedPoseReading(s.sim.yaw, s.sim.pitch, s.sim.roll, s.sim.sequence, timestampMs));
  }, [s, processReading]);

  const restartSimulation = useCallback(() => {
    s.sim = { yaw: 0, pitch: 0, roll: 0, sequence: 0 };
    resetInput();
    simulatedReading(0);
  }, [s, resetInput, simulatedReading]);

  useEffect(() => {
    s.mode = inputMode;
    s.generation += 1;
    s.drag = null;
    resetInput();

    if (inputMode === "simulation") {
      setStatus(SIMULATED_THORAX_STATUS);
      restartSimulation();
      const onKeyDown = (e: KeyboardEvent) => {
        if (isTypingTarget(e.target)) return;
        const step = e.shiftKey ? thoraxInputConstants.shiftKeyStep : thoraxInputConstants.keyStep;
        switch (e.key.toLowerCase()) {
          case "a":
            s.sim.yaw -= step;
            break;
          case "d":
            s.sim.yaw += step;
            break;
          case "w":
            s.sim.pitch += step;
            break;
          case "s":
            s.sim.pitch -= step;
            break;
          default:
            return;
        }
        e.preventDefault();
        simulatedReading(performance.now());
      };
      window.addEventListener("keydown", onKeyDown);
      let hook: SimulatedThoraxHook | null = null;
      if (!isDesktop()) {
        hook = {
          set(angles) {
            if (angles.yaw !== undefined) s.sim.yaw = angles.yaw;
            if (angles.pitch !== undefined) s.sim.pitch = angles.pitch;
            simulatedReading(performance.now());
          },
          get: () => ({ yaw: s.sim.yaw, pitch: s.sim.pitch, roll: s.sim.roll }),
        };
        window.__velmoraSimulatedThorax = hook;
      }
      return () => {
        window.removeEventListener("keydown", onKeyDown);
        if (hook && window.__velmoraSimulatedThorax === hook) delete window.__velmoraSimulatedThorax;
      };
    }

    // device mode
    setStatus(DISCONNECTED);
    const staleTimer = setInterval(() => {
      if (
        s.status.connected &&
        s.lastReading !== null &&
        performance.now() - s.lastReading > thoraxInputConstants.staleAfterMs
      ) {
        setStale(true);
      }
    }, thoraxInputConstants.staleCheckMs);
    if (!isDesktop()) return () => clearInterval(staleTimer);

    const watch = watchImuLink(THORAX_LINK, {
      reading: processReading,
      status(next) {
        setStatus(next);
        if (!next.connected) {
          resetInput();
          setDevices(markAllDisconnected);
        }
      },
      answer(answer) {
        setStatus(answer);
        if (answer.connected && answer.deviceId) store(answer.deviceId);
      },
    });
    return () => {
      watch.dispose();
      clearInterval(staleTimer);
    };
  }, [inputMode, s, resetInput, setStatus, setStale, restartSimulation, simulatedReading, processReading]);

  const scan = useCallback(
    () => scanImuDevices(THORAX_LINK, THORAX_DESKTOP_ONLY_ERROR, { setError, setScanning, setDevices }),
    [],
  );

  const connect = useCallback(async (device: ImuDeviceInfo) => {
    setError("");
    if (!isDesktop()) return;
    const generation = s.generation;
    setConnecting(true);
    try {
      const next = await invoke<ImuStatus>("connect_thorax_imu_device", { deviceId: device.id });
      if (generation !== s.generation) return;
      setStatus(next);
      const id = next.deviceId ?? device.id;
      store(id);
      setDevices((list) => list.map((d) => ({ ...d, connected: d.id === id })));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setConnecting(false);
    }
  }, [s, setStatus]);

  const endLink = useCallback(
    async (command: "disconnect_thorax_imu_device" | "reset_thorax_imu_device") => {
      setConnecting(true);
      try {
        if (isDesktop()) await invoke(command);
        store(null);
        setStatus(DISCONNECTED);
        setDevices(markAllDisconnected);
        resetInput();
      } catch (e) {
        setError(errorText(e));
      } finally {
        setConnecting(false);
      }
    },
    [setStatus, resetInput],
  );

  const disconnect = useCallback(() => endLink("disconnect_thorax_imu_device"), [endLink]);
  const resetDevice = useCallback(async () => {
    setError("");
    await endLink("reset_thorax_imu_device");
  }, [endLink]);

  const calibrate = useCallback(() => {
    if (!s.filter.calibrate()) return false;
    const latest = s.filter.latest();
    poseRef.current = latest;
    setPose(latest);
    setCalibrated(true);
    return true;
  }, [s]);

  const startRecording = useCallback(() => s.recorder.start(), [s]);
  const stopRecording = useCallback(() => s.recorder.stop(), [s]);

  const beginPointer = useCallback((e: SimPointerEvent) => {
    if (s.mode !== "simulation") return;
    s.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
    try {
      (e.currentTarget as Element | null)?.setPointerCapture?.(e.pointerId);
    } catch {
      // capture is a convenience
    }
  }, [s]);

  const movePointer = useCallback((e: SimPointerEvent) => {
    const drag = s.drag;
    if (!drag || drag.id !== e.pointerId || s.mode !== "simulation") return;
    const C = thoraxInputConstants;
    s.sim.yaw += (e.clientX - drag.x) * C.yawPerPx;
    s.sim.pitch = Math.min(C.maxPitch, Math.max(-C.maxPitch, s.sim.pitch - (e.clientY - drag.y) * C.pitchPerPx));
    drag.x = e.clientX;
    drag.y = e.clientY;
    simulatedReading(performance.now());
  }, [s, simulatedReading]);

  const endPointer = useCallback((e: SimPointerEvent) => {
    if (s.drag && s.drag.id === e.pointerId) s.drag = null;
  }, [s]);

  const resetSimulation = useCallback(() => restartSimulation(), [restartSimulation]);

  const streamReady = status.connected && pose !== null && !stale;
  const ready = streamReady && calibrated;

  return useInputObject<ThoraxPoseInput>({
    inputMode,
    pose,
    poseRef,
    status,
    devices,
    scanning,
    connecting,
    error,
    frequencyHz,
    calibrated,
    streamReady,
    ready,
    scan,
    connect,
    disconnect,
    resetDevice,
    calibrate,
    startRecording,
    stopRecording,
    beginPointer,
    movePointer,
    endPointer,
    resetSimulation,
  });
}
