// Firefly catch in the arcade frame. The loop runs while the screen is shown:
// the net always follows the head; the fireflies, the catch and the level
// advance only while the round is active. Positions and catch progress are
// written straight to the elements; React renders when a new catch begins.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../../frame/frameDriver";
import type { GameScreenProps } from "../../../frame/types";
import { playFireflyChirp, useArcadeAudio } from "../arcadeAudio";
import type { ArcadeGameConfig } from "../record";
import { ArcadeFrame } from "../ArcadeFrame";
import { poseToBoardPoint } from "../gameRules";
import { useArcadeController } from "../useArcadeController";
import { useArcadeStats } from "../useArcadeStats";
import {
  fireflyColors,
  fireflyExtraSummary,
  fireflyFacing,
  fireflyInstruction,
  fireflyLevel,
  fireflyLevels,
  fireflyModeIds,
  fireflyModes,
  idleFirefly,
  newFireflyRound,
  shiftFireflyRound,
  stepFireflyRound,
  type BoardSize,
  type Firefly,
  type FireflyMode,
  type FireflyRound,
} from "./rules";
import fireflyPicture from "./firefly-realistic.svg";
import "./firefly.css";

const defaults: ArcadeGameConfig = { difficulty: 1, rangePercent: 80, timeLimitSeconds: 90, fireflyMode: "tracking" };

export interface FireflyCatchGameProps extends GameScreenProps {
  /** The fireflies' random source (tests seed it). */
  random?: () => number;
}

const modeOf = (config: ArcadeGameConfig): FireflyMode =>
  (fireflyModeIds as readonly string[]).includes(config.fireflyMode ?? "") ? (config.fireflyMode as FireflyMode) : "tracking";

export function FireflyCatchGame(props: FireflyCatchGameProps) {
  const { input, profile } = props;
  const random = props.random ?? Math.random;
  const { clock } = useFrameTiming();
  const [config, setConfig] = useState<ArcadeGameConfig>(defaults);
  const configRef = useRef(config);
  configRef.current = config;
  const stats = useArcadeStats();
  const audio = useArcadeAudio();
  const roundRef = useRef<FireflyRound | null>(null);
  const [fireflies, setFireflies] = useState<Firefly[]>(() => [idleFirefly(clock.now(), random)]);
  const firefliesRef = useRef(fireflies);
  firefliesRef.current = fireflies;
  const [level, setLevel] = useState<number>(config.difficulty);
  const extraRef = useRef<Record<string, unknown>>(fireflyExtraSummary({ level: 1, peak: 1, changes: 0, wrong: 0 }));
  const fieldRef = useRef<HTMLDivElement | null>(null);
  const netRef = useRef<HTMLDivElement | null>(null);
  const netBarRef = useRef<HTMLSpanElement | null>(null);
  const boardSize = useRef<BoardSize>({ width: 0, height: 0 });
  const sprites = useRef(new Map<string, HTMLElement>());

  useEffect(() => {
    const el = fieldRef.current;
    if (!el) return undefined;
    const rect = el.getBoundingClientRect();
    boardSize.current = { width: rect.width, height: rect.height };
    if (typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (box) boardSize.current = { width: box.width, height: box.height };
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const publish = (round: FireflyRound) => {
    roundRef.current = round;
    extraRef.current = fireflyExtraSummary(round);
    setFireflies(round.fireflies);
    setLevel(round.level);
  };

  const resetRound = useCallback(() => {
    stats.reset();
    const c = configRef.current;
    publish(newFireflyRound(modeOf(c), c.difficulty, clock.now(), random));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stats, clock, random]);

  const resumeRound = useCallback((pausedMs: number) => {
    if (roundRef.current) roundRef.current = shiftFireflyRound(roundRef.current, pausedMs);
  }, []);

  const session = useArcadeController({
    props,
    game: "fireflyCatch",
    config,
    statsRef: stats.statsRef,
    resetRound,
    resumeRound,
    extraSummaryRef: extraRef,
    levelOverride: roundRef.current ? level : config.difficulty,
  });

  const start = () => {
    if (!input.ready) return;
    audio.resume();
    session.start();
  };

  const step = (tick: FrameTick) => {
    const { width, height } = boardSize.current;
    const angles = input.poseRef.current?.filteredAngles ?? { yaw: 0, pitch: 0, roll: 0 };
    const point = poseToBoardPoint(angles, profile.comfortRange, configRef.current.rangePercent);
    const net = { x: (point.x / 100) * width, y: (point.y / 100) * height };
    if (netRef.current) netRef.current.style.transform = `translate(${net.x - width / 2 - 41}px, ${net.y - height / 2 - 38}px)`;
    let shown = firefliesRef.current;
    let progress = 0;
    let underId: string | null = null;
    let round = roundRef.current;
    if (round && session.active && session.canAdvance()) {
      const result = stepFireflyRound(
        round,
        { dtSeconds: tick.dtSeconds, dtMs: tick.rawDtMs, now: tick.nowMs, net, board: boardSize.current },
        random,
      );
      round = result.round;
      roundRef.current = round;
      if (result.event?.kind === "caught") {
        playFireflyChirp(audio.running());
        stats.reward(result.event.points);
      } else if (result.event) stats.miss();
      if (result.newCatch) publish(round);
      else {
        progress = result.progress;
        underId = round.underId;
      }
      shown = round.fireflies;
    }
    const drawLevel = round?.level ?? 1;
    const scale = fireflyLevel(fireflyLevels.drawScale, drawLevel);
    const under = shown.find((f) => f.id === underId);
    netRef.current?.classList.toggle("is-catching", progress > 0);
    netRef.current?.classList.toggle("is-wrong-target", progress > 0 && !!under && !under.isTarget);
    if (netBarRef.current) netBarRef.current.style.transform = `scaleX(${progress})`;
    for (const f of shown) {
      const el = sprites.current.get(f.id);
      if (!el) continue;
      const { facing, rotation } = fireflyFacing(f.heading, f.facing);
      const px = (f.x / 100) * width - width / 2 - 47;
      const py = (f.y / 100) * height - height / 2 - 33;
      el.style.transform = `translate(${px}px, ${py}px) rotate(${rotation}deg) scale(${scale})`;
      el.style.setProperty("--firefly-facing", facing === "right" ? "-1" : "1");
      el.style.setProperty("--firefly-catch-scale", f.id === underId ? String(1 + 0.12 * progress) : "1");
      el.classList.toggle("faces-right", facing === "right");
      el.classList.toggle("is-preview", f.isTarget && tick.nowMs < f.markedUntil);
    }
  };
  useFrameDriver(step, { maxStepSeconds: 0.08 });

  const mode = modeOf(config);
  const target = fireflies.find((f) => f.isTarget);
  const instruction = fireflyInstruction(mode, mode === "color" ? target?.color : undefined);
  const playing = session.phase === "playing";
  const modeSetting: ReactNode = (
    <label>
      <span>训练模式</span>
      <select value={mode} onChange={(e) => setConfig({ ...config, fireflyMode: e.target.value })}>
        {fireflyModeIds.map((id) => (
          <option key={id} value={id}>
            {fireflyModes[id].option}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <ArcadeFrame
      title="萤火虫捕手"
      subtitle="二维目标定位"
      theme="firefly"
      instruction={instruction}
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      start={start}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
      missLabel="漏失／误选"
      levelLabel={`自适应第 ${session.level} 级`}
      progressionNote="根据最近 6 次捕捉自动升降难度，目标命中率保持在 65%～85%。"
      extraSettings={modeSetting}
    >
      <div className="firefly-field" ref={fieldRef}>
        <div className="firefly-forest" />
        <div className="firefly-stars">
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <span key={i} className={`star-${i}`} />
          ))}
        </div>
        {playing ? (
          <div className="firefly-mode-cue" aria-live="polite">
            <small>{fireflyModes[mode].name}</small>
            <strong>
              {mode === "color" && target ? (
                <span className="firefly-color-dot" style={{ background: fireflyColors[target.color].hex }} />
              ) : null}
              {instruction}
            </strong>
          </div>
        ) : null}
        {fireflies.map((f) => (
          <div
            key={f.id}
            ref={(el) => {
              if (el) sprites.current.set(f.id, el);
              else sprites.current.delete(f.id);
            }}
            className={`target-firefly ${f.isTarget ? "is-target" : "is-distractor"}`}
            style={{ ["--firefly-color" as string]: fireflyColors[f.color].hex }}
          >
            <span className="firefly-target-mark">目标</span>
            <img src={fireflyPicture} alt="萤火虫" draggable={false} />
          </div>
        ))}
        <div className="firefly-net" ref={netRef}>
          <span className="firefly-net-rim" />
          <span className="firefly-net-mesh" />
          <span className="firefly-net-handle" />
          <span className="firefly-net-progress" ref={netBarRef} />
        </div>
      </div>
    </ArcadeFrame>
  );
}
