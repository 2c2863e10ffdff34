// The figure-eight trace: a blue guide ball circles a figure eight, one loop
// every 12 s, forwards or backwards, until the time limit; the participant
// follows it inside the channel.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ZuzuDotBoard } from "../../frame/components";
import { useTrackedPoint } from "../../frame/trackingHooks";
import type { GameScreenProps } from "../../frame/types";
import type { AngleTriple } from "../../input/types";
import {
  ChannelWidthField,
  defaultShapeTransform,
  GuideBall,
  isBallHit,
  ModeCards,
  shapeExtents,
  TraceShapeLayer,
  tracePoint,
  TaskShell,
  useTaskRun,
  type Axis,
  type EightDirection,
  type ShapeTransform,
} from "../board";
import { FigureEightGraphic } from "./TraceGraphics";
import {
  buildFigureEightConfig,
  buildFigureEightSummary,
  channelWidthRange,
  createFigureEightRun,
  eightBallPoint,
  figureEightDefaults,
  figureEightStep,
  figureEightTitle,
  notCalibratedAlert,
  transformedEight,
  type FigureEightSettings,
} from "./traceRules";
import { TraceTimeLimitField } from "./TraceFields";
import "./trace.css";

const directionCards = [
  { value: "forward" as const, title: "正向循环", text: "蓝球沿 8 字轨迹持续正向移动" },
  { value: "reverse" as const, title: "反向循环", text: "蓝球沿 8 字轨迹持续反向移动" },
];

export function FigureEightTraining({ orientation: orientationProp, participant, profile, input, back, complete }: GameScreenProps) {
  const orientation: Axis = orientationProp ?? "horizontal";
  const title = figureEightTitle(orientation);
  const extents = orientation === "horizontal" ? shapeExtents.eightHorizontal : shapeExtents.eightVertical;
  const [direction, setDirection] = useState<EightDirection>(figureEightDefaults.direction);
  const [channelWidth, setChannelWidth] = useState<number>(channelWidthRange.default);
  const [timeLimitSeconds, setTimeLimitSeconds] = useState<number>(figureEightDefaults.timeLimitSeconds);
  const [transform, setTransform] = useState<ShapeTransform>({ ...defaultShapeTransform });
  const [hit, setHit] = useState(false);
  const runRef = useRef(createFigureEightRun());
  const task = useTaskRun({ participant, profile, input, back, complete }, notCalibratedAlert);
  const { running, runnable, activeMs, readActiveMs } = task;

  const settings: FigureEightSettings = { orientation, direction, channelWidth, timeLimitSeconds, transform };
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const ball = useTrackedPoint<HTMLSpanElement>(() => eightBallPoint(readActiveMs(), settingsRef.current));
  const curve = useMemo(() => transformedEight(orientation, transform), [orientation, transform]);
  const comfortRange = profile.comfortRange;

  useEffect(() => {
    if (!runnable) setHit(false);
  }, [runnable]);

  useEffect(() => {
    const pose = task.freshPose(input.pose);
    if (!pose) return;
    const result = figureEightStep(
      runRef.current,
      pose,
      settingsRef.current,
      comfortRange,
      curve,
      ball.pointRef.current,
      ball.boardSizeRef.current,
    );
    setHit(result.hit);
  }, [input.pose, runnable, comfortRange, curve, ball.pointRef, ball.boardSizeRef]);

  useEffect(() => {
    if (!task.isOpen()) return;
    const s = settingsRef.current;
    if (activeMs < s.timeLimitSeconds * 1000) return;
    task.finish({
      kind: "figureEightTrace",
      config: buildFigureEightConfig(s),
      summary: buildFigureEightSummary(runRef.current, activeMs, activeMs),
    });
  }, [activeMs, running, input, participant.id, profile, complete]);

  const start = () =>
    task.start(() => {
      runRef.current = createFigureEightRun();
      setHit(false);
    });

  const mapper = useCallback((angles: AngleTriple) => tracePoint(angles, comfortRange), [comfortRange]);
  const onTransform = useCallback((t: ShapeTransform) => setTransform(t), []);
  const head = input.pose ? tracePoint(input.pose.filteredAngles, comfortRange) : null;
  const ballHit =
    input.ready && (hit || (head !== null && isBallHit(head, ball.pointRef.current, ball.boardSizeRef.current)));

  const board = (editable: boolean) => (
    <ZuzuDotBoard input={input} profile={profile} pointMapper={mapper} className="zuzu-trace-board zuzu-figure-eight-board neck-trace-board">
      <TraceShapeLayer transform={transform} onChange={onTransform} extentX={extents.x} extentY={extents.y} editable={editable}>
        <FigureEightGraphic orientation={orientation} channelWidth={channelWidth} editable={editable} />
      </TraceShapeLayer>
      <GuideBall trackRef={ball.trackRef} hit={ballHit} />
    </ZuzuDotBoard>
  );

  return (
    <TaskShell
      task={task}
      input={input}
      profile={profile}
      back={back}
      title={title}
      runningTitle={title}
      description="跟随蓝球沿 8 字轨迹移动，保持红点在通道内"
      start={start}
      settings={
        <>
          <ModeCards cards={directionCards} value={direction} onChange={setDirection} />
          <ChannelWidthField label="目标通道宽度" value={channelWidth} onChange={setChannelWidth} />
          <p className="zuzu-control-help">蓝球会持续循环，直到训练时间结束或手动停止。</p>
          <TraceTimeLimitField value={timeLimitSeconds} onChange={setTimeLimitSeconds} />
        </>
      }
      board={board}
    />
  );
}

export default FigureEightTraining;
