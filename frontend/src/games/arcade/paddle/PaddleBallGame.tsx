// Paddle ball: head yaw moves the paddle; balls break a wall of bricks that
// drop power-ups. The paddle moves by a transform written from the frame step;
// React re-renders when balls, bricks, power-ups or counts change.
import { useCallback, useRef, useState } from "react";
import { useFrameDriver, useFrameTiming, type FrameTick } from "../../../frame/frameDriver";
import { ZuzuGameExitButton } from "../../../frame/components";
import type { GameScreenProps } from "../../../frame/types";
import { pauseReasons } from "../../../frame/useGameLifecycle";
import { formatGameClock } from "../gameRules";
import { FullScreenGameOverPanel, FullScreenHudActions, FullScreenReadyPanel } from "../FullScreenPanels";
import { SimplePauseMenu } from "../SimplePauseMenu";
import { useFullScreenRound } from "../useFullScreenRound";
import {
  newPaddleRound,
  paddleConfig,
  paddleConstants,
  paddleWidths,
  powerUpGlyphs,
  powerUpToastLabels,
  shiftPaddleDeadlines,
  stepPaddle,
  type PaddleRound,
} from "./rules";
import "../../../styles/tokens.css";
import "../arcadeBase.css";

function placeSprite(el: HTMLElement | undefined, x: number, y: number): void {
  if (!el) return;
  el.style.left = `${x}%`;
  el.style.top = `${y}%`;
}

/** What the board shows apart from positions: a change re-renders it. */
function boardSignature(r: PaddleRound | null): string {
  if (!r) return "";
  const balls = r.balls.map((b) => `${b.id}${b.fast ? "f" : ""}`).join(",");
  const powers = r.powerUps.map((p) => p.id).join(",");
  return `${r.wallNumber}|${r.broken}|${balls}|${powers}|${r.toast}|${r.serveUntil > 0}|${r.paddleWidth}|${r.lost}`;
}

export function PaddleBallGame(props: GameScreenProps) {
  const { input } = props;
  const { clock } = useFrameTiming();
  const roundRef = useRef<PaddleRound | null>(null);
  const [shown, setShown] = useState<PaddleRound | null>(null);
  const paddleRef = useRef<HTMLDivElement | null>(null);
  const shownRef = useRef<PaddleRound | null>(null);
  shownRef.current = shown;
  const sprites = useRef(new Map<string, HTMLElement>());
  const spriteRef = (id: string) => (el: HTMLElement | null) => {
    if (el) sprites.current.set(id, el);
    else sprites.current.delete(id);
  };
  const counts = useCallback(() => {
    const r = roundRef.current;
    return { score: r?.broken ?? 0, successes: r?.broken ?? 0, misses: r?.lost ? 1 : 0 };
  }, []);
  const onResume = useCallback((pausedMs: number) => {
    if (roundRef.current) roundRef.current = shiftPaddleDeadlines(roundRef.current, pausedMs);
  }, []);
  const round = useFullScreenRound(props, "paddleBall", paddleConfig, counts, onResume);
  const { lifecycle, phase } = round;

  const start = () => {
    if (!input.ready || phase === "playing") return;
    const fresh = newPaddleRound(paddleConfig.difficulty, clock.now());
    roundRef.current = fresh;
    setShown(fresh);
    if (paddleRef.current) paddleRef.current.style.transform = "translate3d(0%, 0, 0)";
    round.begin();
  };

  const calibrate = () => {
    lifecycle.pause(pauseReasons.recalibrated);
    if (input.calibrate() && roundRef.current) {
      roundRef.current = { ...roundRef.current, paddleX: 50 };
      if (paddleRef.current) paddleRef.current.style.transform = "translate3d(0%, 0, 0)";
    }
  };

  const step = (tick: FrameTick) => {
    const current = roundRef.current;
    if (!current || !lifecycle.canAdvance()) return;
    const yaw = input.poseRef.current?.filteredAngles.yaw ?? 0;
    const result = stepPaddle(current, tick.dtSeconds, yaw, tick.nowMs);
    const next = result.round;
    roundRef.current = next;
    if (paddleRef.current) paddleRef.current.style.transform = `translate3d(${next.paddleX - 50}%, 0, 0)`;
    // Moving balls and falling power-ups are placed directly; React renders
    // only when what is on the board changes.
    for (const b of next.balls) placeSprite(sprites.current.get(b.id), b.x, b.y);
    for (const p of next.powerUps) placeSprite(sprites.current.get(p.id), p.x, p.y);
    if (boardSignature(next) !== boardSignature(shownRef.current)) setShown(next);
    if (result.lost) round.gameOver();
  };
  useFrameDriver(step, { maxStepSeconds: paddleConstants.maxStepSeconds, running: round.runnable });

  const r = shown;
  const widths = paddleWidths(paddleConfig.difficulty);
  const width = r?.paddleWidth ?? widths.base;
  const paddleClass = ["paddle-player"];
  if (width === widths.wide && width !== widths.base) paddleClass.push("is-wide");
  if (width === widths.narrow && width !== widths.base) paddleClass.push("is-narrow");
  const boardClass = ["paddle-game", "paddle-game-fullscreen"];
  if (phase === "playing") boardClass.push("is-running");
  if (phase === "gameOver") boardClass.push("is-game-over");
  const score = r?.broken ?? 0;
  const serving = phase === "playing" && r !== null && r.serveUntil > 0;
  return (
    <main className="paddle-fullscreen-game">
      <ZuzuGameExitButton label={round.exitLabel} onClick={round.exit} />
      <SimplePauseMenu
        lifecycle={lifecycle}
        input={input}
        save={round.save}
        discard={() => {
          lifecycle.finish();
          props.back();
        }}
        calibrate={calibrate}
      />
      <div className="paddle-scene-caption" aria-hidden="true">
        <small>KINETIC CONTROL</small>
        <strong>弹板打砖块</strong>
      </div>
      <header className="game-fullscreen-hud">
        <div className="game-hud-stats">
          <span>得分 {score}</span>
          <span>游戏时间 {formatGameClock(round.elapsedMs)}</span>
        </div>
        <FullScreenHudActions
          className="game-hud-actions"
          input={input}
          playing={phase === "playing"}
          onCalibrate={calibrate}
          onPause={() => lifecycle.pause()}
          onStart={start}
        />
      </header>
      <section
        className={boardClass.join(" ")}
        onPointerDown={input.beginPointer}
        onPointerMove={input.movePointer}
        onPointerUp={input.endPointer}
        onPointerCancel={input.endPointer}
      >
        <div className="paddle-ambient" />
        <div className="paddle-grid" />
        <div className="brick-wall">
          {r?.bricks.map((b) =>
            b.broken ? null : (
              <span
                key={b.id}
                className={`paddle-brick row-${b.row}${b.powerUp ? " has-power" : ""}`}
                style={{ left: `${b.x}%`, top: `${b.y}%`, width: `${b.width}%`, height: `${b.height}%` }}
              >
                {b.powerUp ? powerUpGlyphs[b.powerUp].glyph : null}
              </span>
            ),
          )}
        </div>
        {r?.balls.map((b) => (
          <span key={b.id} ref={spriteRef(b.id)} className={`paddle-ball${b.fast ? " is-fast" : ""}`} style={{ left: `${b.x}%`, top: `${b.y}%` }} />
        ))}
        {r?.powerUps.map((p) => (
          <span
            key={p.id}
            ref={spriteRef(p.id)}
            className={`paddle-power-up ${p.type}`}
            title={powerUpToastLabels[p.type]}
            style={{ left: `${p.x}%`, top: `${p.y}%` }}
          >
            <b>{powerUpGlyphs[p.type].glyph}</b>
            <small>{powerUpGlyphs[p.type].label}</small>
          </span>
        ))}
        {r?.toast ? <div className="power-toast">{r.toast}</div> : null}
        {serving ? <div className="serve-hint">准备发球</div> : null}
        <div className="paddle-control-lane" />
        <div className="paddle-player-track-smooth" ref={paddleRef}>
          <div className={paddleClass.join(" ")} style={{ width: `${width}%` }} />
        </div>
        {phase === "idle" ? (
          <FullScreenReadyPanel className="paddle-ready-panel" calibrated={input.calibrated} />
        ) : null}
        {phase === "gameOver" ? (
          <FullScreenGameOverPanel className="breakout-over" title="弹球全部漏接" onSave={round.save} onRestart={start}>
            击碎 {score} 块 · 得分 {score}
          </FullScreenGameOverPanel>
        ) : null}
      </section>
    </main>
  );
}
