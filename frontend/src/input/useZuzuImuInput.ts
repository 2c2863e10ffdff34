// The head input: drives the head IMU through the sensor link (device mode)
// or makes readings from keys and pointer drags (simulation mode), runs every
// reading through one pose processor at arrival, records and buffers the
// samples, and once per display frame publishes the sample at an adaptively
// delayed display time in `poseRef` and `pose`.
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
import { useCallback, useEffect, useRef, useState } from "react";
import { clamp } from "../math";
import { invoke, isDesktop } from "../native";
import {
  DISCONNECTED_STATUS as DISCONNECTED,
  isTypingTarget,
  markAllDisconnected,
  rememberDeviceId,
  rememberedDeviceId,
  scanImuDevices,
  useInputObject,
  watchImuLink,
  type ImuLinkNames,
  type LinkWatch,
} from "./imuLink";
import { createPoseProcessor, createSimulatedPoseReading, type PoseProcessor } from "./poseProcessor";
import {
  errorText,
  playbackDelayFromIntervals,
  playbackTarget,
  poseAtTime,
  pushBounded,
  rateFromTimestamps,
  reconnectDelayMs,
  timelineConstants as T,
} from "./poseTimeline";
import { SampleRecorder } from "./sampleRecorder";
import type { AngleTriple, ImuDeviceInfo, ImuStatus, InputMode, PoseInput, PoseReading, PoseSample, SimPointerEvent } from "./types";

export const NECK_SELECTED_DEVICE_KEY = "jv-neck-selected-device";
export const DESKTOP_ONLY_ERROR = "真实设备模式需要在桌面版 App 中使用";
export const CALIBRATION_FAILED_ERROR = "校准失败，请检查设备输入";
export const SIMULATED_HEAD_STATUS: ImuStatus = Object.freeze({ connected: true, deviceName: "模拟输入", batteryPercent: 100 });
const DEFAULT_DEVICE_NAME = "WT9011DCL-BT50";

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

const storedDeviceId = () => rememberedDeviceId(NECK_SELECTED_DEVICE_KEY);
const storeDeviceId = (id: string | null) => rememberDeviceId(NECK_SELECTED_DEVICE_KEY, id);

/** Marks `id` connected and every other entry not connected; appends it when missing. */
export function markConnected(devices: ImuDeviceInfo[], id: string, name: string | null | undefined): ImuDeviceInfo[] {
  const found = devices.some((d) => d.id === id);
  const next = devices.map((d) => ({ ...d, connected: d.id === id }));
  if (!found) next.push({ id, name: name || DEFAULT_DEVICE_NAME, shortId: id.slice(-6), connected: true });
  return next;
}

interface ReconnectAttempt {
  discarded: boolean;
}

interface Internals {
  processor: PoseProcessor;
  mode: InputMode;
  buffer: PoseSample[];
  displayTime: number | null;
  playbackDelayMs: number;
  intervals: number[];
  lastArrival: number | null;
  rateTimestamps: number[];
  lastRateUpdate: number | null;
  stale: boolean;
  status: ImuStatus;
  recorder: SampleRecorder<PoseSample>;
  busy: boolean;
  run: LinkWatch | null;
  timer: ReturnType<typeof setTimeout> | null;
  failed: number;
  attempt: ReconnectAttempt | null;
  generation: number;
  sim: { yaw: number; pitch: number; roll: number; sequence: number };
  heldKeys: Set<string>;
  drag: { id: number; x: number; y: number } | null;
}

export function useZuzuImuInput(inputMode: InputMode): PoseInput {
  const internals = useRef<Internals | null>(null);
  if (!internals.current) {
    internals.current = {
      processor: createPoseProcessor(),
      mode: inputMode,
      buffer: [],
      displayTime: null,
      playbackDelayMs: T.initialPlaybackDelayMs,
      intervals: [],
      lastArrival: null,
      rateTimestamps: [],
      lastRateUpdate: null,
      stale: inputMode === "device",
      status: inputMode === "device" ? DISCONNECTED : SIMULATED_HEAD_STATUS,
      recorder: new SampleRecorder(),
      busy: false,
      run: null,
      timer: null,
      failed: 0,
      attempt: null,
      generation: 0,
      sim: { yaw: 0, pitch: 0, roll: 0, sequence: 0 },
      heldKeys: new Set(),
      drag: null,
    };
  }
  const s = internals.current;
  const poseRef = useRef<PoseSample | null>(null);
  const [pose, setPose] = useState<PoseSample | null>(null);
  const [status, setStatusState] = useState<ImuStatus>(s.status);
  const [devices, setDevices] = useState<ImuDeviceInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState("");
  const [frequencyHz, setFrequencyHz] = useState(0);
  const [calibrated, setCalibrated] = useState(false);
  const [stale, setStaleState] = useState(s.stale);

  const setStatus = useCallback((next: ImuStatus) => {
    s.status = next;
    setStatusState(next);
  }, [s]);
  const setStale = useCallback((next: boolean) => {
    if (s.stale === next) return;
    s.stale = next;
    setStaleState(next);
  }, [s]);

  const clearTimeline = useCallback(() => {
    s.buffer = [];
    s.displayTime = null;
  }, [s]);

  const clearDisplay = useCallback(() => {
    poseRef.current = null;
    setPose(null);
  }, []);

  const handleReading = useCallback(
    (reading: PoseReading) => {
      const sample = s.processor.process(reading);
      const now = performance.now();
      if (s.lastArrival !== null && now - s.lastArrival > T.minCountedIntervalMs) {
        pushBounded(s.intervals, now - s.lastArrival, T.intervalCount);
        const delay = playbackDelayFromIntervals(s.intervals);
        if (delay !== null) s.playbackDelayMs = delay;
      }
      s.lastArrival = now;
      setStale(false);
      pushBounded(s.buffer, sample, T.bufferSize);
      pushBounded(s.rateTimestamps, reading.timestampMs, T.rateWindow);
      if (
        s.rateTimestamps.length >= T.minRateSamples &&
        (s.lastRateUpdate === null || now - s.lastRateUpdate >= T.rateUpdateEveryMs)
      ) {
        const rate = rateFromTimestamps(s.rateTimestamps, T.minRateSpanMs);
        if (rate !== null) {
          setFrequencyHz(rate);
          s.lastRateUpdate = now;
        }
      }
      if (sample.valid) s.recorder.add(sample);
    },
    [s, setStale],
  );

  // ---- reconnection -------------------------------------------------------

  const cancelReconnect = useCallback(() => {
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
  }, [s]);

  /** Connects an id; shared by the user's connect and the reconnection. */
  const connectId = useCallback(
    async (id: string, attempt: ReconnectAttempt | null): Promise<void> => {
      if (!isDesktop()) throw new Error(DESKTOP_ONLY_ERROR);
      const generation = s.generation;
      setConnecting(true);
      setError("");
      try {
        const next = await invoke<ImuStatus>("connect_zuzu_imu_device", { deviceId: id });
        if (attempt?.discarded) {
          // The user disconnected or reset while this attempt was under way:
          // the link it made must not stay up.
          void invoke("disconnect_zuzu_imu_device").catch(() => {});
          return;
        }
        if (generation !== s.generation) return;
        setStatus(next);
        const deviceId = next.deviceId ?? id;
        storeDeviceId(deviceId);
        setDevices((list) => markConnected(list, deviceId, next.deviceName));
      } catch (e) {
        if (!attempt?.discarded && generation === s.generation) setError(errorText(e));
        throw e;
      } finally {
        if (!attempt?.discarded) setConnecting(false);
      }
    },
    [s, setStatus],
  );

  const scheduleReconnect = useCallback(
    (delay?: number) => {
      const run = s.run;
      if (!run || run.disposed || s.mode !== "device" || s.busy || s.timer !== null) return;
      if (!storedDeviceId()) return;
      s.timer = setTimeout(() => {
        s.timer = null;
        if (run.disposed) return;
        const id = storedDeviceId();
        if (!id) return;
        const attempt: ReconnectAttempt = { discarded: false };
        s.attempt = attempt;
        connectId(id, attempt).then(
          () => {
            if (s.attempt === attempt) s.attempt = null;
            if (!attempt.discarded && !run.disposed) s.failed = 0;
          },
          () => {
            if (s.attempt === attempt) s.attempt = null;
            if (attempt.discarded || run.disposed) return;
            s.failed += 1;
            scheduleReconnect(reconnectDelayMs(s.failed));
          },
        );
      }, delay ?? reconnectDelayMs(s.failed));
    },
    [s, connectId],
  );

  /** The user's disconnect or reset: no armed reconnection, no attempt in flight. */
  const stopReconnecting = useCallback(() => {
    cancelReconnect();
    if (s.attempt) s.attempt.discarded = true;
    s.attempt = null;
  }, [s, cancelReconnect]);

  const dropStream = useCallback(() => {
    s.processor.reset();
    clearTimeline();
    setCalibrated(false);
  }, [s, clearTimeline]);

  const handleStatus = useCallback(
    (next: ImuStatus) => {
      setStatus(next);
      if (next.connected) {
        setError("");
        s.failed = 0;
        cancelReconnect();
        return;
      }
      if (next.message && !s.busy) setError(next.message);
      dropStream();
      setStale(true);
      setDevices(markAllDisconnected);
      scheduleReconnect();
    },
    [s, setStatus, cancelReconnect, dropStream, setStale, scheduleReconnect],
  );

  // ---- mode change --------------------------------------------------------

  useEffect(() => {
    s.mode = inputMode;
    s.generation += 1;
    s.processor.reset();
    clearDisplay();
    clearTimeline();
    s.lastArrival = null;
    s.playbackDelayMs = T.initialPlaybackDelayMs;
    s.intervals = [];
    setCalibrated(false);
    setFrequencyHz(0);
    s.rateTimestamps = [];
    s.lastRateUpdate = null;
    s.stale = inputMode === "device";
    setStaleState(s.stale);
    s.drag = null;

    if (inputMode === "device") {
      setStatus(DISCONNECTED);
      s.failed = 0;
      const staleTimer = setInterval(() => {
        if (s.status.connected && s.lastArrival !== null && performance.now() - s.lastArrival > T.staleAfterMs) {
          setStale(true);
        }
      }, T.staleCheckMs);
      if (!isDesktop()) {
        return () => clearInterval(staleTimer);
      }
      const run = watchImuLink(ZUZU_LINK, {
        reading: handleReading,
        status: handleStatus,
        answer(answer) {
          setStatus(answer);
          if (!answer.connected) scheduleReconnect(0);
        },
      });
      s.run = run;
      return () => {
        run.dispose();
        if (s.run === run) s.run = null;
        cancelReconnect();
        // an attempt still under way is ignored when it answers (its run is gone)
        s.attempt = null;
        clearInterval(staleTimer);
      };
    }

    // simulation
    setStatus(SIMULATED_HEAD_STATUS);
    setError("");
    const C = simulationConstants;
    const onKeyDown = (e: KeyboardEvent) => {
      // Keys typed into a field stay with the field: Q and E are letters of names.
      if (!SIM_KEYS.has(e.key) || isTypingTarget(e.target)) return;
      s.heldKeys.add(e.key.toLowerCase());
      e.preventDefault();
    };
    const onKeyUp = (e: KeyboardEvent) => {
      s.heldKeys.delete(e.key.toLowerCase());
    };
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("keyup", onKeyUp);
    let lastTick = performance.now();
    const tick = setInterval(() => {
      const now = performance.now();
      const step = Math.min(C.maxStepS, Math.max(0, (now - lastTick) / 1000));
      lastTick = now;
      const k = s.heldKeys;
      const sim = s.sim;
      const d = C.keyRate * step;
      if (k.has("arrowleft")) sim.yaw -= d;
      if (k.has("arrowright")) sim.yaw += d;
      if (k.has("arrowup")) sim.pitch += d;
      if (k.has("arrowdown")) sim.pitch -= d;
      if (k.has("q")) sim.roll -= d;
      if (k.has("e")) sim.roll += d;
      sim.yaw = clamp(sim.yaw, -C.maxYaw, C.maxYaw);
      sim.pitch = clamp(sim.pitch, -C.maxPitch, C.maxPitch);
      sim.roll = clamp(sim.roll, -C.maxRoll, C.maxRoll);
      sim.sequence += 1;
      handleReading(createSimulatedPoseReading(sim.yaw, sim.pitch, sim.roll, sim.sequence));
    }, C.tickMs);
    let hook: SimulatedHeadHook | null = null;
    if (!isDesktop()) {
      hook = {
        set(angles) {
          if (angles.yaw !== undefined) s.sim.yaw = clamp(angles.yaw, -C.maxYaw, C.maxYaw);
          if (angles.pitch !== undefined) s.sim.pitch = clamp(angles.pitch, -C.maxPitch, C.maxPitch);
          if (angles.roll !== undefined) s.sim.roll = clamp(angles.roll, -C.maxRoll, C.maxRoll);
        },
        get: () => ({ yaw: s.sim.yaw, pitch: s.sim.pitch, roll: s.sim.roll }),
      };
      window.__velmoraSimulatedHead = hook;
    }
    return () => {
      clearInterval(tick);
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("keyup", onKeyUp);
      s.heldKeys.clear();
      if (hook && window.__velmoraSimulatedHead === hook) delete window.__velmoraSimulatedHead;
    };
  }, [inputMode, s, clearDisplay, clearTimeline, setStatus, setStale, handleReading, handleStatus, scheduleReconnect, cancelReconnect]);

  // ---- display loop -------------------------------------------------------

  useEffect(() => {
    let frame = 0;
    const loop = (frameTime: number) => {
      const buffer = s.buffer;
      if (buffer.length > 0) {
        const newest = buffer[buffer.length - 1].timestampMs;
        let target: number;
        if (s.mode === "simulation") {
          target = newest;
        } else {
          target = playbackTarget(newest, s.playbackDelayMs, frameTime - (s.lastArrival ?? frameTime), s.displayTime);
        }
        if (target !== s.displayTime) {
          const sample = poseAtTime(buffer, target);
          if (sample) {
            s.displayTime = target;
            poseRef.current = sample;
            setPose(sample);
          }
        }
      }
      frame = requestAnimationFrame(loop);
    };
    frame = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(frame);
  }, [s, inputMode]);

  // ---- operations ---------------------------------------------------------

  const scan = useCallback(() => scanImuDevices(ZUZU_LINK, DESKTOP_ONLY_ERROR, { setError, setScanning, setDevices }), []);

  const connect = useCallback(
    async (device: ImuDeviceInfo) => {
      cancelReconnect();
      try {
        await connectId(device.id, null);
      } catch {
        // the text is already in `error`
      }
    },
    [cancelReconnect, connectId],
  );

  const forgetLink = useCallback(() => {
    storeDeviceId(null);
    setDevices(markAllDisconnected);
    dropStream();
    clearDisplay();
  }, [dropStream, clearDisplay]);

  /** The user's disconnect or reset: `work` runs with the reconnection stopped and the link marked busy. */
  const closeLink = useCallback(
    async (work: () => Promise<void>) => {
      s.busy = true;
      setConnecting(true);
      stopReconnecting();
      try {
        await work();
      } catch (e) {
        setError(errorText(e));
      } finally {
        setConnecting(false);
        s.busy = false;
      }
    },
    [s, stopReconnecting],
  );

  const disconnect = useCallback(
    () =>
      closeLink(async () => {
        if (isDesktop()) await invoke("disconnect_zuzu_imu_device");
        setStatus(DISCONNECTED);
        forgetLink();
      }),
    [closeLink, setStatus, forgetLink],
  );

  const resetDevice = useCallback(() => {
    setError("");
    storeDeviceId(null);
    return closeLink(async () => {
      if (!isDesktop()) return;
      setStatus(await invoke<ImuStatus>("reset_zuzu_imu_device"));
      forgetLink();
      setFrequencyHz(0);
    });
  }, [closeLink, setStatus, forgetLink]);

  const calibrate = useCallback(() => {
    const device = s.mode === "device";
    const was = s.processor.isCalibrated();
    const ok = s.processor.calibrate({ requireStableWindow: false, preserveGyroBias: device && was });
    if (ok) {
      setCalibrated(true);
      setError("");
      const latest = s.processor.latest();
      if (latest) {
        s.buffer = [latest];
        s.displayTime = latest.timestampMs;
        poseRef.current = latest;
        setPose(latest);
      }
    } else if (device) {
      setError(CALIBRATION_FAILED_ERROR);
    }
    return ok;
  }, [s]);

  const startRecording = useCallback(() => s.recorder.start(), [s]);
  const stopRecording = useCallback(() => s.recorder.stop(), [s]);

  const beginPointer = useCallback(
    (e: SimPointerEvent) => {
      if (s.mode !== "simulation" || e.isPrimary === false) return;
      s.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
      const el = e.currentTarget as Element | null;
      try {
        el?.setPointerCapture?.(e.pointerId);
      } catch {
        // capture is a convenience; the drag works without it
      }
    },
    [s],
  );

  const movePointer = useCallback(
    (e: SimPointerEvent) => {
      const drag = s.drag;
      if (!drag || drag.id !== e.pointerId) return;
      const C = simulationConstants;
      s.sim.yaw = clamp(s.sim.yaw + (e.clientX - drag.x) * C.pointerDegPerPx, -C.maxYaw, C.maxYaw);
      s.sim.pitch = clamp(s.sim.pitch - (e.clientY - drag.y) * C.pointerDegPerPx, -C.maxPitch, C.maxPitch);
      drag.x = e.clientX;
      drag.y = e.clientY;
    },
    [s],
  );

  const endPointer = useCallback(
    (e: SimPointerEvent) => {
      if (!s.drag || s.drag.id !== e.pointerId) return;
      s.drag = null;
      const el = e.currentTarget as Element | null;
      try {
        if (el?.hasPointerCapture?.(e.pointerId)) el.releasePointerCapture(e.pointerId);
      } catch {
        // nothing held
      }
    },
    [s],
  );

  const resetSimulation = useCallback(() => {
    s.sim.yaw = 0;
    s.sim.pitch = 0;
    s.sim.roll = 0;
    s.processor.reset();
    setCalibrated(false);
  }, [s]);

  const streamReady = inputMode === "simulation" || (status.connected && !stale);
  const ready = streamReady && calibrated;

  return useInputObject<PoseInput>({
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
