// Bird canyon: head pitch keeps the bird inside the gaps of the canyon walls.
// The screen renders the run controller's snapshot (`controller.ts`): the
// course and the bird move by transforms written from its frame step.
import { ZuzuGameExitButton } from "../../../frame/components";
import type { GameScreenProps } from "../../../frame/types";
import { formatGameClock } from "../gameRules";
import { FullScreenGameOverPanel, FullScreenHudActions, FullScreenReadyPanel } from "../FullScreenPanels";
import { SimplePauseMenu } from "../SimplePauseMenu";
import { useBirdCanyonController } from "./useBirdCanyonController";
import "../../../styles/tokens.css";
import "../arcadeBase.css";

export interface BirdCanyonGameProps extends GameScreenProps {
  /** The course's random source (tests and benchmarks seed it). */
  random?: () => number;
}

export function BirdCanyonGame(props: BirdCanyonGameProps) {
  const { input } = props;
  const { controller, round, shown } = useBirdCanyonController(props);
  const { lifecycle, phase } = round;
  const start = controller.start;

  const score = 10 * shown.passed + shown.picked;
  const boardClass = ["bird-canyon", "bird-canyon-fullscreen"];
  if (phase === "playing") boardClass.push("is-running");
  if (phase === "gameOver") boardClass.push("is-game-over");
  return (
    <main className="bird-fullscreen-game">
      <ZuzuGameExitButton label={round.exitLabel} onClick={round.exit} />
      <SimplePauseMenu lifecycle={lifecycle} input={input} save={round.save} discard={() => { lifecycle.finish(); props.back(); }} />
      <div className="bird-scene-caption" aria-hidden="true">
        <small>CANYON FLIGHT</small>
        <strong>飞鸟穿峡谷</strong>
      </div>
      <header className="bird-fullscreen-hud">
        <div className="bird-hud-stats">
          <span>得分 {score}</span>
          <span>游戏时间 {formatGameClock(round.elapsedMs)}</span>
        </div>
        <FullScreenHudActions
          className="bird-hud-actions"
          input={input}
          playing={phase === "playing"}
          onCalibrate={lifecycle.recalibrate}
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
        <div className="canyon-parallax" key={round.roundNo} />
        <div className="canyon-atmosphere" />
        <div className="canyon-foreground" />
        <div className="canyon-course" ref={controller.course}>
          {shown.candies.map((c) => (
            <span key={c.id} className={`canyon-candy tone-${c.tone}`} style={{ left: `${c.x}%`, top: `${c.y}%` }} />
          ))}
          {shown.walls.map((w) => (
            <div key={w.id} className="canyon-obstacle" style={{ left: `${w.x}%` }}>
              <span className="canyon-rock upper" style={{ height: `${w.gapY - w.gapSize / 2}%` }} />
              <span className="canyon-rock lower" style={{ top: `${w.gapY + w.gapSize / 2}%` }} />
            </div>
          ))}
        </div>
        <div className="bird-player-track" ref={controller.bird}>
          <span className="bird-player" role="img" aria-label="飞鸟" />
        </div>
        {phase === "idle" ? (
          <FullScreenReadyPanel className="bird-ready-panel" calibrated={input.calibrated} />
        ) : null}
        {phase === "gameOver" ? (
          <FullScreenGameOverPanel title="撞到障碍" onSave={round.save} onRestart={start}>
            本局得分 {score}
          </FullScreenGameOverPanel>
        ) : null}
      </section>
    </main>
  );
}
