// The run controller of target guard: bring the controlled point (head, or
// chest with the head held centred) onto each target and hold it there. One
// frame step per animation frame while playing; dots, target and hold bar
// move by direct style writes and the readouts re-render at most every 80 ms.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../frame/frameDriver";
import { summarizeMotionSamples } from "../../frame/motionSummary";
import { createMotionRecorder } from "../../frame/sessionClock";
import type { GameScreenProps } from "../../frame/types";
import { pauseReasons } from "../../frame/useGameLifecycle";
import { usePauseTriggers } from "../../frame/pauseTriggers";
import type { ThoraxPoseInput, ThoraxPoseSample } from "../../input/types";
import { clamp } from "../../math";
import { buildTargetGuardSession } from "./record";
import {
  defaultTargetGuardSettings,
  newTargetGuardRun,
  resumeTargetGuardRun,
  smoothApproach,
  stepTargetGuard,
  targetGuardConstants,
  targetGuardTargetCount,
  targetPosition,
  type TargetGuardPhase,
  type TargetGuardRun,
  type TargetGuardSettings,
  type YawPitch,
} from "./rules";

/** The outside events that pause a running session, with their texts. */
const targetGuardPauseTriggers = Object.freeze({ hidden: pauseReasons.pageHidden, escape: pauseReasons.paused });

export interface TargetGuardGameProps extends GameScreenProps {
  thoraxInput: ThoraxPoseInput;
}

const angles = (ref: { current: { filteredAngles: YawPitch } | null }): YawPitch => {
  const a = ref.current?.filteredAngles;
  return { yaw: a?.yaw ?? 0, pitch: a?.pitch ?? 0 };
};

export interface Readouts {
  completed: number;
  index: number;
  headError: number;
  ring: number;
}

const zeroReadouts: Readouts = { completed: 0, index: 0, headError: 0, ring: 0 };

export function useTargetGuardController(props: TargetGuardGameProps) {
  const { input, thoraxInput, profile } = props;
  const { clock } = useFrameTiming();
  const [settings, setSettings] = useState<TargetGuardSettings>(defaultTargetGuardSettings);
  const [phase, setPhase] = useState<TargetGuardPhase>("setup");
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const [pauseReason, setPauseReason] = useState<string>(pauseReasons.paused);
  const [readouts, setReadouts] = useState<Readouts>(zeroReadouts);
  const [note, setNote] = useState("");
  const runRef = useRef<TargetGuardRun>(newTargetGuardRun(settings));
  const recorder = useRef(createMotionRecorder()).current;
  const chestSamples = useRef<ThoraxPoseSample[]>([]);
  const startedAt = useRef("");
  const lastReadout = useRef(0);
  const drawn = useRef({ head: { yaw: 0, pitch: 0 }, chest: { yaw: 0, pitch: 0 }, target: { yaw: 0, pitch: 0 } });
  const headTrack = useRef<HTMLDivElement | null>(null);
  const controlTrack = useRef<HTMLDivElement | null>(null);
  const dartboard = useRef<HTMLDivElement | null>(null);
  const headDot = useRef<HTMLSpanElement | null>(null);
  const controlDot = useRef<HTMLSpanElement | null>(null);
  const chestDot = useRef<HTMLSpanElement | null>(null);
  const targetEl = useRef<HTMLDivElement | null>(null);
  const holdBar = useRef<HTMLSpanElement | null>(null);
  const geometry = useRef({ headOffset: 0, controlOffset: 0, boardRadius: 0 });
  const propsRef = useRef(props);
  propsRef.current = props;

  const dual = settings.strategy === "dualImu";
  const multi = settings.mode === "multiAxis";
  const ready = input.ready && (!dual || thoraxInput.ready);
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const inSession = phase === "playing" || phase === "paused";
  const targets = targetGuardTargetCount(settings.mode);
  const currentTarget = targetPosition(settings.mode, readouts.index, settings.horizontal, settings.vertical);

  const measure = useCallback(() => {
    const width = (el: HTMLElement | null) => el?.getBoundingClientRect().width ?? 0;
    const box = dartboard.current?.getBoundingClientRect();
    geometry.current = {
      headOffset: 0.35 * width(headTrack.current),
      controlOffset: 0.35 * width(controlTrack.current),
      boardRadius: 0.42 * Math.min(box?.width ?? 0, box?.height ?? 0),
    };
  }, []);

  const place = useCallback(() => {
    const s = settingsRef.current;
    const g = geometry.current;
    const move = (el: HTMLElement | null, x: number, y = 0) => {
      if (el) el.style.transform = `translate(${x}px, ${y}px) translate(-50%, -50%)`;
    };
    const { head, chest, target } = drawn.current;
    if (s.mode === "horizontal") {
      const track = (angle: number, offset: number) => clamp(angle / Math.max(10, s.horizontal * 1.15), -1, 1) * offset;
      move(headDot.current, track(head.yaw, g.headOffset));
      move(controlDot.current, track(s.strategy === "dualImu" ? chest.yaw : head.yaw, g.controlOffset));
      move(targetEl.current, track(target.yaw, g.controlOffset));
    } else {
      const board = (p: YawPitch): [number, number] => [
        clamp(p.yaw / Math.max(1, s.horizontal), -1, 1) * g.boardRadius,
        -clamp(p.pitch / Math.max(1, s.vertical), -1, 1) * g.boardRadius,
      ];
      move(headDot.current, ...board(head));
      move(chestDot.current, ...board(chest));
      move(targetEl.current, ...board(target));
    }
  }, []);

  const showHold = (progress: number) => {
    if (holdBar.current) holdBar.current.style.transform = `scaleX(${progress})`;
  };

  // Geometry on mount, on a mode change and on resizes.
  useLayoutEffect(() => {
    measure();
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      measure();
      place();
    });
    for (const el of [headTrack.current, controlTrack.current, dartboard.current]) if (el) observer.observe(el);
    return () => observer.disconnect();
  }, [settings.mode, measure, place]);

  // Outside play the board shows a still picture of the poses and the target.
  useEffect(() => {
    if (phase === "playing") return;
    drawn.current = {
      head: angles(input.poseRef),
      chest: angles(thoraxInput.poseRef),
      target: targetPosition(settings.mode, readouts.index, settings.horizontal, settings.vertical),
    };
    place();
  }, [phase, settings, readouts.index, input.poseRef, thoraxInput.poseRef, place]);

  const stopChest = () => {
    if (settingsRef.current.strategy === "dualImu") chestSamples.current.push(...propsRef.current.thoraxInput.stopRecording());
  };

  const pause = useCallback((reason: string = pauseReasons.paused) => {
    if (phaseRef.current !== "playing") return;
    recorder.pause(propsRef.current.input);
    stopChest();
    runRef.current = { ...runRef.current, holdStart: null, lastFrame: null };
    showHold(0);
    setPauseReason(reason);
    phaseRef.current = "paused";
    setPhase("paused");
  }, [recorder]);

  const start = () => {
    if (!ready || inSession) return;
    if (!input.calibrate()) {
      setNote(input.error);
      return;
    }
    if (dual && !thoraxInput.calibrate()) {
      setNote(thoraxInput.error);
      return;
    }
    setNote("");
    chestSamples.current = [];
    recorder.begin(input);
    if (dual) thoraxInput.startRecording();
    startedAt.current = new Date().toISOString();
    runRef.current = newTargetGuardRun(settings);
    lastReadout.current = 0;
    drawn.current = {
      head: angles(input.poseRef),
      chest: angles(thoraxInput.poseRef),
      target: targetPosition(settings.mode, 0, settings.horizontal, settings.vertical),
    };
    setReadouts(zeroReadouts);
    showHold(0);
    phaseRef.current = "playing";
    setPhase("playing");
  };

  const resume = () => {
    if (!readyRef.current || phaseRef.current !== "paused") return;
    recorder.resume(input);
    if (dual) thoraxInput.startRecording();
    runRef.current = resumeTargetGuardRun(runRef.current, clock.now());
    phaseRef.current = "playing";
    setPhase("playing");
  };

  const recalibrate = () => {
    pause(pauseReasons.recalibrated);
    input.calibrate();
    if (dual) thoraxInput.calibrate();
  };

  const finishAndSave = () => {
    const was = phaseRef.current;
    if (was !== "playing" && was !== "paused") return;
    if (was === "playing") {
      recorder.pause(input);
      stopChest();
    }
    phaseRef.current = "complete";
    setPhase("complete");
    const samples = recorder.finish(input);
    const session = buildTargetGuardSession({
      participant: props.participant,
      profile,
      input,
      startedAt: startedAt.current,
      endedAt: new Date().toISOString(),
      sampleCount: samples.length,
      run: runRef.current,
      motion: recorder.summarize(summarizeMotionSamples),
    });
    props.complete(session, samples, dual ? [...chestSamples.current] : undefined);
  };

  const step = (tick: FrameTick) => {
    if (phaseRef.current !== "playing") return;
    if (!readyRef.current) {
      pause(pauseReasons.inputLost);
      return;
    }
    const head = angles(input.poseRef);
    const chest = angles(thoraxInput.poseRef);
    const frame = stepTargetGuard(runRef.current, tick.nowMs, head, chest);
    runRef.current = frame.run;
    const s = settingsRef.current;
    const target = targetPosition(s.mode, frame.run.index, s.horizontal, s.vertical);
    const d = drawn.current;
    const dt = frame.dtSeconds;
    const { dotRate, targetRate } = targetGuardConstants;
    d.head = { yaw: smoothApproach(d.head.yaw, head.yaw, dotRate, dt), pitch: smoothApproach(d.head.pitch, head.pitch, dotRate, dt) };
    d.chest = { yaw: smoothApproach(d.chest.yaw, chest.yaw, dotRate, dt), pitch: smoothApproach(d.chest.pitch, chest.pitch, dotRate, dt) };
    d.target = { yaw: smoothApproach(d.target.yaw, target.yaw, targetRate, dt), pitch: smoothApproach(d.target.pitch, target.pitch, targetRate, dt) };
    place();
    showHold(frame.progress);
    if (frame.finished) {
      finishAndSave();
      return;
    }
    if (frame.completedTarget || tick.nowMs - lastReadout.current >= targetGuardConstants.readoutMs) {
      lastReadout.current = tick.nowMs;
      setReadouts({ completed: frame.run.completed, index: frame.run.index, headError: frame.headError, ring: frame.ring });
    }
  };
  useFrameDriver(step, { maxStepSeconds: targetGuardConstants.maxStepSeconds, running: phase === "playing" });

  // Lost readiness, a hidden page and Escape pause a running session.
  useEffect(() => {
    if (!ready) pause(pauseReasons.inputLost);
  }, [ready, pause]);
  usePauseTriggers(targetGuardPauseTriggers, (_trigger, text, event) => {
    event?.preventDefault();
    pause(text);
  });
  useEffect(
    () => () => {
      propsRef.current.input.stopRecording();
      propsRef.current.thoraxInput.stopRecording();
    },
    [],
  );

  const editable = phase === "setup" || phase === "complete";
  const choose = (patch: Partial<TargetGuardSettings>) => {
    if (editable) setSettings({ ...settings, ...patch });
  };
  const side = currentTarget.yaw < 0 ? "左" : "右";
  const pointer = dual ? thoraxInput : input;

  return {
    input,
    thoraxInput,
    back: props.back,
    settings,
    phase,
    pauseReason,
    readouts,
    note,
    ready,
    inSession,
    editable,
    dual,
    multi,
    targets,
    currentTarget,
    side,
    pointer,
    elements: { dartboard, targetEl, headDot, chestDot, controlDot, headTrack, controlTrack, holdBar },
    choose,
    start,
    pause,
    resume,
    recalibrate,
    finishAndSave,
  };
}

export type TargetGuardController = ReturnType<typeof useTargetGuardController>;
