// The channel board kit of the movement tasks.
export * from "./boardKit";
export { useElapsedMs, elapsedTickMs } from "./useElapsedMs";
export { TraceShapeLayer, type TraceShapeLayerProps } from "./TraceShapeLayer";
export { GuideBall } from "./GuideBall";
import "./board.css";
export { buildTaskSession, newSessionId, type TaskSessionParts } from "./taskSession";
export { RangeField, SelectField, ModeCards, ChannelWidthField, type ModeCard } from "./SettingsFields";
export { usePauseWhenHidden } from "./usePauseWhenHidden";
export { useTaskRun } from "./useTaskRun";
export { TaskShell, type TaskShellProps } from "./TaskShell";
