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
  FrameTimingProvider,
  startFrameLoop,
  useFrameDriver,
  useFrameTiming,
  type FrameClock,
  type FrameDriverOptions,
  type FrameSource,
  type FrameStep,
  type FrameTick,
  type FrameTiming,
} from "./frameDriver";
