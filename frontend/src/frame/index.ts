// The frame every task and game runs in, and the shared components.
export * from "./types";
export * from "./boardMath";
export * from "./sessionClock";
export { useGameLifecycle, pauseReasons, type GameLifecycle } from "./useGameLifecycle";
export { usePausableElapsed, useTrackedPoint, type TrackedPoint } from "./trackingHooks";
export {
  ZuzuCalibrateButton,
  ZuzuDotBoard,
  ZuzuGameExitButton,
  ZuzuHeadDot,
  ZuzuLaunchShell,
  ZuzuSessionShell,
  ZuzuSetupHeading,
  pauseOverlayTexts,
} from "./components";
export { batteryPercentText, normalizeBatteryPercent, signalStrengthText } from "./deviceText";
export { ZuzuDevicePanel } from "./ZuzuDevicePanel";
export {
  browserClock,
  browserFrames,
  cappedStepSeconds,
  frameScheduler,
  FrameTimingProvider,
  onEveryFrame,
  startFrameLoop,
  useFrameDriver,
  useFrameSubscription,
  useFrameTiming,
  type FrameClock,
  type FrameDriverOptions,
  type FrameSource,
  type FrameStep,
  type FrameTick,
  type FrameTiming,
} from "./frameDriver";
export { frameStages, type FrameScheduler, type FrameStage, type FrameSubscriber } from "./frameScheduler";
export { attachPauseTriggers, pageIsHidden, usePauseTriggers, type PauseTrigger, type PauseTriggerTable } from "./pauseTriggers";
