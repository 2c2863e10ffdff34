// Head tracking from the AirPods source, and the rule by which it stands in
// for a head IMU that is not connected. The source's angles are used as they
// come (yaw negated to our convention), with no pose processor; calibration
// advances the source's counter and drops every sample made under an older
// counter value.
import { useCallback, useEffect, useRef, useState } from "react";
import { useFrameSubscription, useFrameTiming } from "../frame/frameDriver";
import { invoke, isDesktop, listen, type UnlistenFn } from "../native";
import { useInputObject } from "./imuLink";
import { interpolatePoseSample, pushBounded, rateFromTimestamps } from "./poseTimeline";
import { SampleRecorder } from "./sampleRecorder";
import type { AirPodsHeadInput, AirPodsHeadPose, AirPodsHeadStatus, InputMode, PoseInput, PoseSample } from "./types";

export const airPodsConstants = Object.freeze({
  displayDelayMs: 40,
  bufferSize: 200,
  rateWindow: 150,
  minRateSamples: 50,
  rateUpdateEveryMs: 500,
  yawSign: -1,
  pitchSign: 1,
  rollSign: 1,
});

const INITIAL_STATUS: AirPodsHeadStatus = Object.freeze({ available: true, connected: false, authorized: true, message: null });
const ZERO = Object.freeze({ yaw: 0, pitch: 0, roll: 0 });

/** Builds the sample of one AirPods pose, on the page clock. */
export function airPodsSample(payload: AirPodsHeadPose, timestampMs: number, calibrated: boolean): PoseSample {
  const C = airPodsConstants;
  const angles = { yaw: C.yawSign * payload.yaw, pitch: C.pitchSign * payload.pitch, roll: C.rollSign * payload.roll };
  const rate = { yaw: payload.rateZ, pitch: payload.rateX, roll: payload.rateY };
  return {
    sequence: payload.sequence,
    timestampMs,
    receivedAt: new Date().toISOString(),
    inputMode: "device",
    angles,
    angularVelocity: rate,
    source: "euler",
    continuousAngles: { ...angles },
    relativeAngles: { ...angles },
    filteredAngles: { ...angles },
    headAngularVelocity: { ...rate },
    calibrated,
    valid: true,
  };
}

interface Internals {
  calibrated: boolean;
  latest: PoseSample | null;
  buffer: PoseSample[];
  rateTimes: number[];
  lastRateUpdate: number | null;
  floor: number;
  highestId: number;
  offset: number | null;
  recorder: SampleRecorder<PoseSample>;
  shown: PoseSample | null;
  connected: boolean;
}

export function useAirPodsHeadInput(enabled: boolean): AirPodsHeadInput {
  const internals = useRef<Internals | null>(null);
  if (!internals.current) {
    internals.current = {
      calibrated: false,
      latest: null,
      buffer: [],
      rateTimes: [],
      lastRateUpdate: null,
      floor: 0,
      highestId: 0,
      offset: null,
      recorder: new SampleRecorder(),
      shown: null,
      connected: false,
    };
  }
  const s = internals.current;
  const poseRef = useRef<PoseSample | null>(null);
  const [status, setStatusState] = useState<AirPodsHeadStatus>(INITIAL_STATUS);
  const [pose, setPose] = useState<PoseSample | null>(null);
  const [frequencyHz, setFrequencyHz] = useState(0);
  const [calibrated, setCalibrated] = useState(false);

  const setStatus = useCallback((next: AirPodsHeadStatus) => {
    s.connected = next.connected;
    setStatusState(next);
  }, [s]);

  const show = useCallback((sample: PoseSample) => {
    s.shown = sample;
    poseRef.current = sample;
    setPose(sample);
  }, [s]);

  const handlePose = useCallback((payload: AirPodsHeadPose) => {
    s.highestId = Math.max(s.highestId, payload.calibrationId);
    if (payload.calibrationId < s.floor) return;
    const now = performance.now();
    if (s.offset === null) s.offset = now - payload.timestampMs;
    const sample = airPodsSample(payload, payload.timestampMs + s.offset, s.calibrated);
    s.latest = sample;
    const C = airPodsConstants;
    pushBounded(s.buffer, sample, C.bufferSize);
    pushBounded(s.rateTimes, sample.timestampMs, C.rateWindow);
    if (s.rateTimes.length >= C.minRateSamples && (s.lastRateUpdate === null || now - s.lastRateUpdate >= C.rateUpdateEveryMs)) {
      const rate = rateFromTimestamps(s.rateTimes, 0, true);
      if (rate !== null) setFrequencyHz(rate);
      s.lastRateUpdate = now;
    }
    s.recorder.add(sample);
  }, [s]);

  const handleStatus = useCallback((next: AirPodsHeadStatus) => {
    setStatus(next);
    if (!next.connected) {
      s.calibrated = false;
      setCalibrated(false);
      s.buffer = [];
      s.offset = null;
      setFrequencyHz(0);
    }
  }, [s, setStatus]);

  useEffect(() => {
    if (!enabled || !isDesktop()) return;
    let disposed = false;
    const unlisten: UnlistenFn[] = [];
    const keep = (un: UnlistenFn) => {
      if (disposed) un();
      else unlisten.push(un);
    };
    void (async () => {
      try {
        keep(await listen<AirPodsHeadPose>("airpods-head-pose", (e) => !disposed && handlePose(e.payload)));
        if (disposed) return;
        keep(await listen<AirPodsHeadStatus>("airpods-head-status", (e) => !disposed && handleStatus(e.payload)));
        if (disposed) return;
        const answer = await invoke<AirPodsHeadStatus>("airpods_head_start");
        if (!disposed) setStatus(answer);
      } catch {
        // the source stays not connected and waits for status events
      }
    })();
    return () => {
      disposed = true;
      for (const un of unlisten) un();
    };
  }, [enabled, handlePose, handleStatus, setStatus]);

  // The first stage of each frame: the pose due now is shown before the
  // games step.
  const { clock } = useFrameTiming();
  useFrameSubscription(
    "input",
    () => {
      const buffer = s.buffer;
      if (buffer.length > 0) {
        const t = clock.now() - airPodsConstants.displayDelayMs;
        const first = buffer[0];
        const newest = buffer[buffer.length - 1];
        let sample: PoseSample;
        if (t <= first.timestampMs) sample = first;
        else if (t >= newest.timestampMs) sample = newest;
        else {
          let i = 1;
          while (buffer[i].timestampMs < t) i++;
          sample = interpolatePoseSample(buffer[i - 1], buffer[i], t);
        }
        if (sample !== s.shown) show(sample);
      }
    },
    enabled,
  );

  const calibrate = useCallback(() => {
    if (!s.connected || !isDesktop()) return false;
    s.calibrated = true;
    setCalibrated(true);
    s.floor = s.highestId + 1;
    invoke<number>("airpods_head_calibrate").then(
      (n) => {
        if (typeof n === "number") s.floor = Math.max(s.floor, n);
      },
      () => {},
    );
    if (s.latest) {
      const zero: PoseSample = {
        ...s.latest,
        timestampMs: performance.now(),
        angles: { ...ZERO },
        continuousAngles: { ...ZERO },
        relativeAngles: { ...ZERO },
        filteredAngles: { ...ZERO },
        calibrated: true,
      };
      s.buffer = [zero];
      show(zero);
    }
    return true;
  }, [s, show]);

  const startRecording = useCallback(() => s.recorder.start(), [s]);
  const stopRecording = useCallback(() => s.recorder.stop(), [s]);

  const streamReady = enabled && status.connected;
  const ready = streamReady && calibrated;

  return useInputObject<AirPodsHeadInput>({
    status,
    pose,
    poseRef,
    frequencyHz,
    calibrated,
    streamReady,
    ready,
    calibrate,
    startRecording,
    stopRecording,
  });
}

export const AIRPODS_STATUS = Object.freeze({ connected: true, deviceName: "AirPods" });

const substituted = new WeakMap<PoseInput, WeakMap<AirPodsHeadInput, PoseInput>>();

/**
 * The head input handed to tasks and games: in device mode, with no head IMU
 * connected and the AirPods source connected, the AirPods input's pose,
 * readiness, calibration and recording stand in. The same pair of inputs
 * always gives the same object.
 */
export function substituteAirPodsInput(inputMode: InputMode, head: PoseInput, airPods: AirPodsHeadInput): PoseInput {
  if (inputMode !== "device" || head.status.connected || !airPods.status.connected) return head;
  let byAir = substituted.get(head);
  if (!byAir) {
    byAir = new WeakMap();
    substituted.set(head, byAir);
  }
  const cached = byAir.get(airPods);
  if (cached) return cached;
  const result: PoseInput = {
    inputMode: head.inputMode,
    pose: airPods.pose,
    poseRef: airPods.poseRef,
    status: { ...AIRPODS_STATUS },
    devices: head.devices,
    scanning: head.scanning,
    connecting: head.connecting,
    error: "",
    frequencyHz: airPods.frequencyHz,
    calibrated: airPods.calibrated,
    streamReady: airPods.streamReady,
    ready: airPods.ready,
    scan: head.scan,
    connect: head.connect,
    disconnect: head.disconnect,
    resetDevice: head.resetDevice,
    calibrate: airPods.calibrate,
    startRecording: airPods.startRecording,
    stopRecording: airPods.stopRecording,
    beginPointer: head.beginPointer,
    movePointer: head.movePointer,
    endPointer: head.endPointer,
    resetSimulation: head.resetSimulation,
  };
  byAir.set(airPods, result);
  return result;
}
