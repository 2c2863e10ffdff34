// The head and chest input: contracts, pose maths and the input hooks.
export * from "./types";
export {
  analyzeStillness,
  createPoseProcessor,
  createSimulatedPoseReading,
  isConsistentSlowRotation,
  poseProcessorConstants,
  type PoseProcessor,
  type StillnessAnalysis,
  type StillnessWindow,
} from "./poseProcessor";
export { createThoraxPoseFilter, type ThoraxPoseFilter } from "./thoraxPoseFilter";
export { interpolatePoseSample, poseAtTime, reconnectDelayMs } from "./poseTimeline";
export { useZuzuImuInput, NECK_SELECTED_DEVICE_KEY } from "./useZuzuImuInput";
export { useThoraxImuInput, THORAX_SELECTED_DEVICE_KEY } from "./useThoraxImuInput";
export { useAirPodsHeadInput, substituteAirPodsInput } from "./useAirPodsHeadInput";
