// One IMU input, configured twice: the head input (`useZuzuImuInput`) and
// the chest input (`useThoraxImuInput`) are this hook with their own traits.
// A sensor input drives its IMU through the sensor link in device mode, or
// makes readings from keys and pointer drags in simulation mode; every
// reading goes through the input's sample pipeline at arrival, is recorded,
// and is published in `poseRef` and `pose` by its display timeline.
//
// The traits are four separate pieces beside the names and the pipeline:
//  - the device link: its event and command names, the remembered device,
//    and what a lost link keeps (`lostLink`);
//  - the reconnection policy: none, or the remembered device tried again
//    after growing pauses;
//  - the display timeline (`poseTimeline`): delayed buffers the samples and
//    shows, once per display frame, the one at an adaptively delayed time
//    (smooth motion from a jittery stream); immediate shows each sample as it
//    arrives;
//  - the simulated input: keys, pointer drags and the browser test hook.
import { useCallback, useEffect, useRef, useState } from "react";
import { useFrameSubscription } from "../frame/frameDriver";
import { invoke, isDesktop } from "../native";
import {
  DISCONNECTED_STATUS as DISCONNECTED,
  markAllDisconnected,
  rememberDeviceId,
  rememberedDeviceId,
  scanImuDevices,
  useInputObject,
  watchImuLink,
  type ImuLinkNames,
  type LinkWatch,
} from "./imuLink";
import { createSimulatedPoseReading } from "./poseProcessor";
import { createSilenceWatch, errorText, pushBounded, rateFromTimestamps, type DisplayTimeline, type SilenceWatch } from "./poseTimeline";
import { SampleRecorder } from "./sampleRecorder";
import type { AngleTriple, ImuDeviceInfo, ImuStatus, InputMode, PoseInput, PoseReading, PoseSample, SimPointerEvent, ThoraxPoseSample } from "./types";

/** Turns readings into samples; its calibration is the input's. */
export interface SamplePipeline<S> {
  process(reading: PoseReading): S;
  /** `device`: the input is in device mode. */
  calibrate(device: boolean): boolean;
  reset(): void;
  latest(): S | null;
}

/** The simulated angles and the running reading number. */
export interface SimulatedAngles {
  yaw: number;
  pitch: number;
  roll: number;
  sequence: number;
}

/** What a simulated input may do with the input it drives. */
export interface SimulationContext {
  readonly sim: SimulatedAngles;
  /** Makes one reading of the simulated angles (at `timestampMs`, else now). */
  read(timestampMs?: number): void;
  /** Angles to zero, the stream cleared, and one reading at time 0. */
  restart(): void;
  /** Angles to zero and the pipeline reset, calibration dropped; no reading. */
  zero(): void;
}

export interface SimulatedInput {
  /** Simulation mode starts: keys, ticks and the browser hook go in; returns their teardown. */
  start(context: SimulationContext): () => void;
  /** Whether a pointer down starts a drag. */
  accepts(e: SimPointerEvent): boolean;
  /** A drag moved by (dx, dy) pixels; true when that makes a reading at once. */
  drag(sim: SimulatedAngles, dx: number, dy: number): boolean;
  /** Release the pointer capture at the end of a drag. */
  releasesCapture: boolean;
  /** `resetSimulation()`. */
  reset(context: SimulationContext): void;
}

export interface ImuInputTraits<S extends PoseSample | ThoraxPoseSample> {
  link: ImuLinkNames & { connectCommand: string; disconnectCommand: string; resetCommand: string };
  selectedDeviceKey: string;
  desktopOnlyError: string;
  /** Shown when a device-mode calibration fails; null: nothing is shown. */
  calibrationFailedError: string | null;
  simulatedStatus: ImuStatus;
  /** The name a device gets in the list when it connects without having been scanned; null: it is not added. */
  unlistedDeviceName: string | null;
  createPipeline(): SamplePipeline<S>;
  /**
   * A lost link: `hold` keeps the last pose shown (stale) with the rate and
   * shows the link's message; `clear` drops the pose and the rate and shows
   * nothing. The calibration goes either way.
   */
  lostLink: "hold" | "clear";
  /** Automatic reconnection to the remembered device: the pause before attempt n (0 = first), or null for none. */
  reconnectDelayMs: ((failed: number) => number) | null;
  /** The display timeline: `createDelayedTimeline` (head) or `createImmediateTimeline` (chest). */
  createTimeline(): DisplayTimeline<S>;
  rate: { window: number; minSamples: number; minSpanMs: number; strictlyAbove: boolean; updateEveryMs: number };
  stale: { afterMs: number; checkMs: number };
  simulation: SimulatedInput;
}

interface ReconnectAttempt {
  discarded: boolean;
}

interface Internals<S extends PoseSample | ThoraxPoseSample> {
  pipeline: SamplePipeline<S>;
  mode: InputMode;
  status: ImuStatus;
  recorder: SampleRecorder<S>;
  /** A sample arrived since the stream was last cleared. */
  hasSample: boolean;
  stale: boolean;
  timeline: DisplayTimeline<S>;
  /** Silence of the stream, from the samples' own arrivals. */
  silence: SilenceWatch;
  // rate estimate
  rateTimestamps: number[];
  lastRateUpdate: number | null;
  // link and reconnection
  busy: boolean;
  run: LinkWatch | null;
  timer: ReturnType<typeof setTimeout> | null;
  failed: number;
  attempt: ReconnectAttempt | null;
  generation: number;
  // simulation
  sim: SimulatedAngles;
  drag: { id: number; x: number; y: number } | null;
}

export function useImuInput<S extends PoseSample | ThoraxPoseSample>(inputMode: InputMode, traits: ImuInputTraits<S>): PoseInput<S> {
  const internals = useRef<Internals<S> | null>(null);
  if (!internals.current) {
    internals.current = {
      pipeline: traits.createPipeline(),
      mode: inputMode,
      status: inputMode === "device" ? DISCONNECTED : traits.simulatedStatus,
      recorder: new SampleRecorder(),
      hasSample: false,
      stale: inputMode === "device",
      timeline: traits.createTimeline(),
      silence: createSilenceWatch({ staleAfterMs: traits.stale.afterMs, staleCheckMs: traits.stale.checkMs }),
      rateTimestamps: [],
      lastRateUpdate: null,
      busy: false,
      run: null,
      timer: null,
      failed: 0,
      attempt: null,
      generation: 0,
      sim: { yaw: 0, pitch: 0, roll: 0, sequence: 0 },
      drag: null,
    };
  }
  const s = internals.current;
  const storedDeviceId = () => rememberedDeviceId(traits.selectedDeviceKey);
  const storeDeviceId = (id: string | null) => rememberDeviceId(traits.selectedDeviceKey, id);

  const poseRef = useRef<S | null>(null);
  const [pose, setPose] = useState<S | null>(null);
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

  const show = useCallback((sample: S | null) => {
    poseRef.current = sample;
    setPose(sample);
  }, []);

  const clearRate = useCallback(() => {
    s.rateTimestamps = [];
    s.lastRateUpdate = null;
    setFrequencyHz(0);
  }, [s]);

  /** Pipeline, timeline and calibration reset; `clear` also drops the pose shown and the rate. */
  const dropStream = useCallback(
    (clear: boolean) => {
      s.pipeline.reset();
      s.timeline.clear();
      s.hasSample = false;
      setCalibrated(false);
      if (clear) {
        show(null);
        clearRate();
      }
    },
    [s, clearRate, show],
  );

  const handleReading = useCallback(
    (reading: PoseReading) => {
      const sample = s.pipeline.process(reading);
      const now = performance.now();
      const atOnce = s.timeline.arrive(sample, now);
      if (atOnce) show(atOnce);
      s.silence.arrive(now);
      s.hasSample = true;
      setStale(false);
      const R = traits.rate;
      pushBounded(s.rateTimestamps, reading.timestampMs, R.window);
      if (s.rateTimestamps.length >= R.minSamples && (s.lastRateUpdate === null || now - s.lastRateUpdate >= R.updateEveryMs)) {
        const rate = rateFromTimestamps(s.rateTimestamps, R.minSpanMs, R.strictlyAbove);
        if (rate !== null) {
          setFrequencyHz(rate);
          s.lastRateUpdate = now;
        }
      }
      if (sample.valid) s.recorder.add(sample);
    },
    [s, traits, setStale, show],
  );

  // ---- reconnection -------------------------------------------------------

  const cancelReconnect = useCallback(() => {
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
  }, [s]);

  /** Connects an id; shared by the user's connect and the reconnection. */
  const connectId = useCallback(
    async (id: string, attempt: ReconnectAttempt | null): Promise<void> => {
      const generation = s.generation;
      setConnecting(true);
      setError("");
      try {
        const next = await invoke<ImuStatus>(traits.link.connectCommand, { deviceId: id });
        if (attempt?.discarded) {
          // The user disconnected or reset while this attempt was under way:
          // the link it made must not stay up.
          void invoke(traits.link.disconnectCommand).catch(() => {});
          return;
        }
        if (generation !== s.generation) return;
        setStatus(next);
        const deviceId = next.deviceId ?? id;
        storeDeviceId(deviceId);
        setDevices((list) => markConnected(list, deviceId, next.deviceName, traits.unlistedDeviceName));
      } catch (e) {
        if (!attempt?.discarded && generation === s.generation) setError(errorText(e));
        throw e;
      } finally {
        if (!attempt?.discarded) setConnecting(false);
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [s, traits, setStatus],
  );

  const scheduleReconnect = useCallback(
    (delay?: number) => {
      const policy = traits.reconnectDelayMs;
      const run = s.run;
      if (!policy || !run || run.disposed || s.mode !== "device" || s.busy || s.timer !== null) return;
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
            scheduleReconnect(policy(s.failed));
          },
        );
      }, delay ?? policy(s.failed));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [s, traits, connectId],
  );

  /** The user's disconnect or reset: no armed reconnection, no attempt in flight. */
  const stopReconnecting = useCallback(() => {
    cancelReconnect();
    if (s.attempt) s.attempt.discarded = true;
    s.attempt = null;
  }, [s, cancelReconnect]);

  const handleStatus = useCallback(
    (next: ImuStatus) => {
      setStatus(next);
      if (next.connected) {
        setError("");
        s.failed = 0;
        cancelReconnect();
        return;
      }
      if (traits.lostLink === "hold" && next.message && !s.busy) setError(next.message);
      dropStream(traits.lostLink === "clear");
      setStale(true);
      setDevices(markAllDisconnected);
      scheduleReconnect();
    },
    [s, traits, setStatus, cancelReconnect, dropStream, setStale, scheduleReconnect],
  );

  // ---- simulation ---------------------------------------------------------

  const simulation: SimulationContext = {
    sim: s.sim,
    read: (timestampMs) => {
      s.sim.sequence += 1;
      handleReading(createSimulatedPoseReading(s.sim.yaw, s.sim.pitch, s.sim.roll, s.sim.sequence, timestampMs));
    },
    restart: () => {
      Object.assign(s.sim, { yaw: 0, pitch: 0, roll: 0, sequence: 0 });
      dropStream(true);
      setStale(false);
      simulation.read(0);
    },
    zero: () => {
      Object.assign(s.sim, { yaw: 0, pitch: 0, roll: 0 });
      s.pipeline.reset();
      setCalibrated(false);
    },
  };
  const simulationRef = useRef(simulation);
  simulationRef.current = simulation;

  // ---- mode change --------------------------------------------------------

  useEffect(() => {
    s.mode = inputMode;
    s.generation += 1;
    dropStream(true);
    s.timeline.restart();
    s.silence.reset();
    s.stale = inputMode === "device";
    setStaleState(s.stale);
    s.drag = null;

    if (inputMode === "device") {
      setStatus(DISCONNECTED);
      s.failed = 0;
      const staleTimer = setInterval(() => {
        if (s.silence.check(performance.now()) && s.status.connected) setStale(true);
      }, traits.stale.checkMs);
      if (!isDesktop()) {
        return () => clearInterval(staleTimer);
      }
      const run = watchImuLink(traits.link, {
        reading: handleReading,
        status: handleStatus,
        answer(answer) {
          setStatus(answer);
          if (!answer.connected) scheduleReconnect(0);
          else if (answer.deviceId) storeDeviceId(answer.deviceId);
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

    setStatus(traits.simulatedStatus);
    setError("");
    const stop = traits.simulation.start(simulationRef.current);
    return stop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [inputMode, s, traits, dropStream, setStatus, setStale, handleReading, handleStatus, scheduleReconnect, cancelReconnect]);

  // ---- display loop -------------------------------------------------------

  // The first stage of each frame: the sample due at the frame's time is
  // shown before the games step.
  useFrameSubscription(
    "input",
    (frameTime) => {
      const sample = s.timeline.frame(frameTime, s.mode !== "simulation");
      if (sample) show(sample);
    },
    s.timeline.perFrame,
  );

  // ---- operations ---------------------------------------------------------

  const scan = useCallback(
    () => scanImuDevices(traits.link, traits.desktopOnlyError, { setError, setScanning, setDevices }),
    [traits],
  );

  const connect = useCallback(
    async (device: ImuDeviceInfo) => {
      cancelReconnect();
      // The device list only exists in the desktop app; nothing to connect.
      if (!isDesktop()) return;
      try {
        await connectId(device.id, null);
      } catch {
        // the text is already in `error`
      }
    },
    [traits, cancelReconnect, connectId],
  );

  /** The remembered device forgotten, every entry not connected, the stream and the pose dropped. */
  const forgetLink = useCallback(() => {
    storeDeviceId(null);
    setDevices(markAllDisconnected);
    dropStream(traits.lostLink === "clear");
    show(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [traits, dropStream, show]);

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
        if (isDesktop()) await invoke(traits.link.disconnectCommand);
        setStatus(DISCONNECTED);
        forgetLink();
      }),
    [traits, closeLink, setStatus, forgetLink],
  );

  const resetDevice = useCallback(() => {
    setError("");
    storeDeviceId(null);
    return closeLink(async () => {
      if (!isDesktop()) return;
      setStatus(await invoke<ImuStatus>(traits.link.resetCommand));
      forgetLink();
      setFrequencyHz(0);
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [traits, closeLink, setStatus, forgetLink]);

  const calibrate = useCallback(() => {
    const device = s.mode === "device";
    const ok = s.pipeline.calibrate(device);
    if (ok) {
      setCalibrated(true);
      setError("");
      const latest = s.pipeline.latest();
      if (latest) {
        s.timeline.shown(latest);
        show(latest);
      }
    } else if (device && traits.calibrationFailedError) {
      setError(traits.calibrationFailedError);
    }
    return ok;
  }, [s, traits, show]);

  const startRecording = useCallback(() => s.recorder.start(), [s]);
  const stopRecording = useCallback(() => s.recorder.stop(), [s]);

  const beginPointer = useCallback(
    (e: SimPointerEvent) => {
      if (s.mode !== "simulation" || !traits.simulation.accepts(e)) return;
      s.drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
      try {
        (e.currentTarget as Element | null)?.setPointerCapture?.(e.pointerId);
      } catch {
        // capture is a convenience; the drag works without it
      }
    },
    [s, traits],
  );

  const movePointer = useCallback(
    (e: SimPointerEvent) => {
      const drag = s.drag;
      if (!drag || drag.id !== e.pointerId || s.mode !== "simulation") return;
      const readNow = traits.simulation.drag(s.sim, e.clientX - drag.x, e.clientY - drag.y);
      drag.x = e.clientX;
      drag.y = e.clientY;
      if (readNow) simulationRef.current.read();
    },
    [s, traits],
  );

  const endPointer = useCallback(
    (e: SimPointerEvent) => {
      if (!s.drag || s.drag.id !== e.pointerId) return;
      s.drag = null;
      if (!traits.simulation.releasesCapture) return;
      const el = e.currentTarget as Element | null;
      try {
        if (el?.hasPointerCapture?.(e.pointerId)) el.releasePointerCapture(e.pointerId);
      } catch {
        // nothing held
      }
    },
    [s, traits],
  );

  const resetSimulation = useCallback(() => traits.simulation.reset(simulationRef.current), [traits]);

  const streamReady = inputMode === "simulation" ? status.connected : status.connected && !stale && s.hasSample;
  const ready = streamReady && calibrated;

  return useInputObject<PoseInput<S>>({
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

/**
 * Marks `id` connected and every other entry not connected; a device not in
 * the list is appended under `unlistedName` (when given).
 */
export function markConnected(
  devices: ImuDeviceInfo[],
  id: string,
  name: string | null | undefined,
  unlistedName: string | null,
): ImuDeviceInfo[] {
  const next = devices.map((d) => ({ ...d, connected: d.id === id }));
  if (unlistedName !== null && !devices.some((d) => d.id === id)) {
    next.push({ id, name: name || unlistedName, shortId: id.slice(-6), connected: true });
  }
  return next;
}

/** A window hook for browser tests that sets the simulated angles. */
export type SimulatedAnglesHook<K extends keyof AngleTriple> = {
  set(angles: Partial<Pick<AngleTriple, K>>): void;
  get(): AngleTriple;
};
