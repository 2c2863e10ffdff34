// The inputs the shell builds on every render and hands to the screens: the
// head input (with the AirPods source standing in for an absent head sensor
// in device mode) and the chest input.
import type { InputMode, PoseInput, ThoraxPoseInput } from "../input/types";
import { substituteAirPodsInput, useAirPodsHeadInput } from "../input/useAirPodsHeadInput";
import { useThoraxImuInput } from "../input/useThoraxImuInput";
import { useZuzuImuInput } from "../input/useZuzuImuInput";

export interface ShellInputs {
  head: PoseInput;
  thorax: ThoraxPoseInput;
}

export function useShellInputs(inputMode: InputMode): ShellInputs {
  const headImu = useZuzuImuInput(inputMode);
  const airPods = useAirPodsHeadInput(inputMode === "device");
  const thorax = useThoraxImuInput(inputMode);
  return { head: substituteAirPodsInput(inputMode, headImu, airPods), thorax };
}
