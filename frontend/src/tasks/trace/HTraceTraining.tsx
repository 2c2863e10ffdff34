// The H trace: the participant traces the whole H, or one line of it, back
// and forth a chosen number of times, keeping the head dot in the channel.
import { useCallback, useEffect, useRef, useState } from "react";
import { ZuzuDotBoard } from "../../frame/components";
import type { GameScreenProps } from "../../frame/types";
import type { AngleTriple } from "../../input/types";
import {
  ChannelWidthField,
  defaultShapeTransform,
  hShapeLabels,
  SelectField,
  shapeExtents,
  TraceShapeLayer,
  tracePoint,
  TaskShell,
  useTaskRun,
  type HShapeId,
  type ShapeTransform,
} from "../board";
import { HShapeGraphic } from "./TraceGraphics";
import {
  buildHTraceConfig,
  buildHTraceSummary,
  channelWidthRange,
  createHTraceRun,
  hRepetitionOptions,
  hTraceDefaults,
  hTraceFinished,
  hTraceStep,
  notCalibratedAlert,
  type HTraceSettings,
} from "./traceRules";
import { TraceTimeLimitField } from "./TraceFields";
import "./trace.css";

const TITLE = "H 型轨迹训练";

export function HTraceTraining({ participant, profile, input, back, complete }: GameScreenProps) {
  const [segment, setSegment] = useState<HShapeId>(hTraceDefaults.segment);
  const [channelWidth, setChannelWidth] = useState<number>(channelWidthRange.default);
  const [repetitions, setRepetitions] = useState<number>(hTraceDefaults.repetitions);
  const [timeLimitSeconds, setTimeLimitSeconds] = useState<number>(hTraceDefaults.timeLimitSeconds);
  const [transform, setTransform] = useState<ShapeTransform>({ ...defaultShapeTransform });
  const [completed, setCompleted] = useState(0);
  const runRef = useRef(createHTraceRun());
  const task = useTaskRun({ participant, profile, input, back, complete }, notCalibratedAlert);
  const { running, runnable, activeMs } = task;

  const settings: HTraceSettings = { segment, channelWidth, repetitions, timeLimitSeconds, transform };
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const comfortRange = profile.comfortRange;

  useEffect(() => {
    const pose = task.freshPose(input.pose);
    if (!pose) return;
    const run = runRef.current;
    hTraceStep(run, pose, settingsRef.current, comfortRange);
    setCompleted(run.completedRepetitions);
  }, [input.pose, runnable, comfortRange]);

  useEffect(() => {
    if (!task.isOpen()) return;
    const s = settingsRef.current;
    if (!hTraceFinished(runRef.current, activeMs, s)) return;
    task.finish({ kind: "hTrace", config: buildHTraceConfig(s), summary: buildHTraceSummary(runRef.current, activeMs) });
  }, [activeMs, completed, running, input, participant.id, profile, complete]);

  const start = () =>
    task.start(() => {
      runRef.current = createHTraceRun();
      setCompleted(0);
    });

  const mapper = useCallback((angles: AngleTriple) => tracePoint(angles, comfortRange), [comfortRange]);
  const onTransform = useCallback((t: ShapeTransform) => setTransform(t), []);

  const board = (editable: boolean) => (
    <ZuzuDotBoard input={input} profile={profile} pointMapper={mapper} className="zuzu-trace-board zuzu-h-board neck-trace-board">
      <TraceShapeLayer
        transform={transform}
        onChange={onTransform}
        extentX={shapeExtents.h.x}
        extentY={shapeExtents.h.y}
        editable={editable}
      >
        <HShapeGraphic selected={segment} channelWidth={channelWidth} editable={editable} />
      </TraceShapeLayer>
    </ZuzuDotBoard>
  );

  return (
    <TaskShell
      task={task}
      input={input}
      profile={profile}
      back={back}
      title={TITLE}
      runningTitle={`H 型轨迹 · ${hShapeLabels[segment]}`}
      description="保持红点在绿色通道内，沿 H 型轨迹往返"
      start={start}
      settings={
        <>
          <fieldset className="zuzu-h-selector">
            <legend>图形选择</legend>
            {(Object.keys(hShapeLabels) as HShapeId[]).map((id) => (
              <button
                key={id}
                type="button"
                className={id === segment ? "selected" : undefined}
                aria-pressed={id === segment}
                onClick={() => setSegment(id)}
              >
                <HShapeGraphic selected={id} channelWidth={7} />
                <span>{hShapeLabels[id]}</span>
              </button>
            ))}
          </fieldset>
          <ChannelWidthField label="目标通道宽度" value={channelWidth} onChange={setChannelWidth} />
          <SelectField
            label="往返次数"
            value={repetitions}
            options={hRepetitionOptions}
            optionLabel={(n) => `${n} 次`}
            onChange={setRepetitions}
          />
          <TraceTimeLimitField value={timeLimitSeconds} onChange={setTimeLimitSeconds} />
        </>
      }
      board={board}
    />
  );
}

export default HTraceTraining;
