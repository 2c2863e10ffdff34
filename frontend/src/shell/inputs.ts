// The inputs the shell builds on every render and hands to the screens: the
// head input (with the AirPods source standing in for an absent head sensor
// in device mode) and the chest input.
//
// The device hooks are wired in here; until they are, both inputs are idle
// (never ready), so tasks and games wait with their pause overlay.
import { useMemo, useRef } from "react";
import type { InputMode, PoseInput, PoseSample, ThoraxPoseInput, ThoraxPoseSample } from "../input/types";

export interface ShellInputs {
  head: PoseInput;
  thorax: ThoraxPoseInput;
}

function idleInput<S extends PoseSample | ThoraxPoseSample>(
  inputMode: InputMode,
  poseRef: { current: S | null },
): PoseInput<S> {
  const nothing = async () => {};
  return {
    inputMode,
    pose: null,
    poseRef,
    status: { connected: false, deviceId: null, deviceName: null, batteryPercent: null, message: null },
    devices: [],
    scanning: false,
    connecting: false,
    error: "",
    frequencyHz: 0,
    calibrated: false,
    streamReady: false,
    ready: false,
    scan: nothing,
    connect: nothing,
    disconnect: nothing,
    resetDevice: nothing,
    calibrate: () => false,
    startRecording: () => {},
    stopRecording: () => [],
    beginPointer: () => {},
    movePointer: () => {},
    endPointer: () => {},
    resetSimulation: () => {},
  };
}

export function useShellInputs(inputMode: InputMode): ShellInputs {
  const headRef = useRef<PoseSample | null>(null);
  const thoraxRef = useRef<ThoraxPoseSample | null>(null);
  return useMemo(
    () => ({ head: idleInput(inputMode, headRef), thorax: idleInput(inputMode, thoraxRef) }),
    [inputMode],
  );
}
