// Axis tracking: a straight channel for head rotation (horizontal) or
// nodding (vertical). In self mode the participant moves the red dot between
// the two ends of the range; in guided mode a blue ball travels the channel
// at constant speed and the participant follows it.
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { ZuzuHeadDot } from "../../frame/components";
import { useTrackedPoint } from "../../frame/trackingHooks";
import type { GameScreenProps } from "../../frame/types";
import {
  axisTrackingPoint,
  channelStrokePx,
  ChannelWidthField,
  GuideBall,
  isBallHit,
  ModeCards,
  RangeField,
  SelectField,
  shapeExtents,
  TraceShapeLayer,
  TaskShell,
  useTaskRun,
  type Axis,
  type BoardPoint,
  type ShapeTransform,
  type TrackingMode,
} from "../board";
import {
  buildTrackingConfig,
  buildTrackingSummary,
  createTrackingRun,
  defaultTrackingSettings,
  motionRangeLimits,
  targetPoint,
  targetSpeedRange,
  targetValue,
  trackingFinished,
  trackingRepetitionOptions,
  trackingRunningTitle,
  trackingStep,
  trackingTimeLimitOptions,
  trackingTitle,
  type TrackingSettings,
} from "./trackingRules";
import { notCalibratedAlert } from "../trace/traceRules";
import "./tracking.css";

const ZERO = { yaw: 0, pitch: 0, roll: 0 };

const modeCards = [
  { value: "self" as const, title: "自主模式", text: "自己控制红点往返" },
  { value: "guided" as const, title: "引导模式", text: "追踪匀速蓝色圆球" },
];

export function AxisTrackingTraining({ axis: axisProp, participant, profile, input, back, complete }: GameScreenProps) {
  const axis: Axis = axisProp ?? "horizontal";
  const defaults = defaultTrackingSettings(axis);
  const range = motionRangeLimits(axis);
  const [mode, setMode] = useState<TrackingMode>(defaults.mode);
  const [channelWidth, setChannelWidth] = useState(defaults.channelWidth);
  const [motionRange, setMotionRange] = useState(defaults.motionRange);
  const [targetSpeed, setTargetSpeed] = useState(defaults.targetSpeed);
  const [repetitions, setRepetitions] = useState(defaults.repetitions);
  const [timeLimitSeconds, setTimeLimitSeconds] = useState(defaults.timeLimitSeconds);
  const [showTrail, setShowTrail] = useState(defaults.showTrail);
  const [transform, setTransform] = useState<ShapeTransform>(defaults.transform);
  const [completed, setCompleted] = useState(0);
  const [trail, setTrail] = useState<BoardPoint[]>([]);
  const [hit, setHit] = useState(false);
  const runRef = useRef(createTrackingRun());
  const task = useTaskRun({ participant, profile, input, back, complete }, notCalibratedAlert);
  const { running, runnable, activeMs, readActiveMs } = task;

  const settings: TrackingSettings = { axis, mode, channelWidth, motionRange, targetSpeed, repetitions, timeLimitSeconds, showTrail, transform };
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const ball = useTrackedPoint<HTMLSpanElement>(() => targetPoint(targetValue(readActiveMs(), settingsRef.current), settingsRef.current));
  const comfortRange = profile.comfortRange;

  useEffect(() => {
    if (!runnable || mode !== "guided") setHit(false);
  }, [runnable, mode]);

  useEffect(() => {
    const pose = task.freshPose(input.pose);
    if (!pose) return;
    const s = settingsRef.current;
    const run = runRef.current;
    // The run's active clock: the step's time and the record's active time
    // both come from it.
    const frameMs = readActiveMs();
    trackingStep(run, pose, s, comfortRange, {
      target: targetValue(frameMs, s),
      frameMs,
      ball: ball.pointRef.current,
      boardSize: ball.boardSizeRef.current,
    });
    setCompleted(run.completedRepetitions);
    if (s.showTrail) setTrail([...run.trail]);
    if (s.mode === "guided") setHit(run.hit);
  }, [input.pose, runnable, comfortRange, readActiveMs, ball.pointRef, ball.boardSizeRef]);

  useEffect(() => {
    if (!task.isOpen()) return;
    const s = settingsRef.current;
    if (!trackingFinished(runRef.current, activeMs, s)) return;
    // The record takes the clock's own reading: the shown time lags it by up
    // to one tick, less than the poses already counted outside.
    task.finish({ kind: "axisTracking", config: buildTrackingConfig(s), summary: buildTrackingSummary(runRef.current, readActiveMs(), s) });
  }, [activeMs, completed, running, input, participant.id, profile, complete]);

  const start = () =>
    task.start(() => {
      runRef.current = createTrackingRun();
      setCompleted(0);
      setTrail([]);
      setHit(false);
    });

  const head = axisTrackingPoint(input.pose?.filteredAngles ?? ZERO, axis, motionRange, comfortRange);
  const ballHit = mode === "guided" && input.ready && (hit || isBallHit(head, ball.pointRef.current, ball.boardSizeRef.current));
  const extents = axis === "horizontal" ? shapeExtents.channelHorizontal : shapeExtents.channelVertical;
  const thickness = `${channelStrokePx(channelWidth)}px`;
  const channelStyle: CSSProperties = axis === "horizontal" ? { height: thickness } : { width: thickness };

  const board = (editable: boolean) => (
    <div
      className={`zuzu-trace-board zuzu-tracking-board neck-trace-board ${axis} style-clinical`}
      onPointerDown={input.beginPointer}
      onPointerMove={input.movePointer}
      onPointerUp={input.endPointer}
      onPointerCancel={input.endPointer}
    >
      <TraceShapeLayer transform={transform} onChange={setTransform} extentX={extents.x} extentY={extents.y} editable={editable}>
        <div className={`zuzu-green-channel${editable ? " trace-edit-target" : ""}`} style={channelStyle} />
      </TraceShapeLayer>
      {!editable && showTrail
        ? trail.map((p, k) => (
            <i
              key={k}
              className="zuzu-tail-dot"
              style={{ left: `${p.x}%`, top: `${p.y}%`, opacity: ((k + 1) / trail.length) * 0.42 }}
            />
          ))
        : null}
      {mode === "guided" ? <GuideBall trackRef={ball.trackRef} hit={ballHit} /> : null}
      {input.ready ? <ZuzuHeadDot point={head} /> : null}
    </div>
  );

  return (
    <TaskShell
      task={task}
      input={input}
      profile={profile}
      back={back}
      title={trackingTitle(axis)}
      runningTitle={trackingRunningTitle(axis, mode)}
      description={axis === "horizontal" ? "左右转头，沿横向通道移动红点" : "上下点头，沿竖向通道移动红点"}
      start={start}
      settings={
        <>
          <ModeCards cards={modeCards} value={mode} onChange={setMode} />
          <ChannelWidthField label="通道宽度" value={channelWidth} onChange={setChannelWidth} />
          <RangeField
            label="舒适运动范围"
            value={motionRange}
            min={range.min}
            max={range.max}
            output={`±${motionRange}°`}
            onChange={setMotionRange}
          />
          {mode === "guided" ? (
            <RangeField
              label="蓝球速度"
              value={targetSpeed}
              min={targetSpeedRange.min}
              max={targetSpeedRange.max}
              step={targetSpeedRange.step}
              output={`${targetSpeed}°/s`}
              onChange={setTargetSpeed}
            />
          ) : null}
          {mode === "self" ? (
            <SelectField
              label="往返次数"
              value={repetitions}
              options={trackingRepetitionOptions}
              optionLabel={(n) => `${n} 次`}
              onChange={setRepetitions}
            />
          ) : (
            <p className="zuzu-control-help">蓝球会持续往返，直到训练时间结束或手动停止。</p>
          )}
          <SelectField
            label="训练时间"
            value={timeLimitSeconds}
            options={trackingTimeLimitOptions}
            optionLabel={(s) => `${s} 秒`}
            onChange={setTimeLimitSeconds}
          />
          <label className="zuzu-check">
            <input type="checkbox" checked={showTrail} onChange={(e) => setShowTrail(e.currentTarget.checked)} />
            显示红点轨迹尾迹
          </label>
        </>
      }
      board={board}
    />
  );
}

export default AxisTrackingTraining;
