// Paddle ball: head yaw moves the paddle; balls break a wall of bricks that
// drop power-ups. The screen renders the run controller's snapshot
// (`controller.ts`), whose frame step moves the paddle, balls and power-ups.
import { ZuzuGameExitButton } from "../../../frame/components";
import type { GameScreenProps } from "../../../frame/types";
import { formatGameClock } from "../gameRules";
import { FullScreenGameOverPanel, FullScreenHudActions, FullScreenReadyPanel } from "../FullScreenPanels";
import { SimplePauseMenu } from "../SimplePauseMenu";
import { paddleConfig, paddleWidths, powerUpGlyphs, powerUpToastLabels } from "./rules";
import { usePaddleBallController } from "./usePaddleBallController";
import "../../../styles/tokens.css";
import "../arcadeBase.css";

export function PaddleBallGame(props: GameScreenProps) {
  const { input } = props;
  const { controller, round, shown } = usePaddleBallController(props);
  const { lifecycle, phase } = round;
  const { start, calibrate, spriteRef } = controller;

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
        <div className="paddle-player-track-smooth" ref={controller.paddle}>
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
