// Bird canyon: head pitch keeps the bird inside the gaps of the canyon walls.
// The course and the bird move by transforms written from the frame step;
// React re-renders only when walls, candies or counts change.
import { useCallback, useRef, useState } from "react";
import { useFrameDriver, type FrameTick } from "../../../frame/frameDriver";
import { ZuzuGameExitButton } from "../../../frame/components";
import type { GameScreenProps } from "../../../frame/types";
import { playCandyChime, useArcadeAudio } from "../arcadeAudio";
import { formatGameClock } from "../gameRules";
import { FullScreenGameOverPanel, FullScreenHudActions, FullScreenReadyPanel } from "../FullScreenPanels";
import { SimplePauseMenu } from "../SimplePauseMenu";
import { useFullScreenRound } from "../useFullScreenRound";
import { birdConfig, birdConstants, birdScore, newBirdRound, stepBird, type BirdRound, type Candy, type CanyonWall } from "./rules";
import "../../../styles/tokens.css";
import "../arcadeBase.css";

export interface BirdCanyonGameProps extends GameScreenProps {
  /** The course's random source (tests and benchmarks seed it). */
  random?: () => number;
}

interface Shown {
  walls: CanyonWall[];
  candies: Candy[];
  passed: number;
  picked: number;
}

const emptyShown: Shown = { walls: [], candies: [], passed: 0, picked: 0 };

export function BirdCanyonGame(props: BirdCanyonGameProps) {
  const { input } = props;
  const random = props.random ?? Math.random;
  const roundRef = useRef<BirdRound | null>(null);
  const [shown, setShown] = useState<Shown>(emptyShown);
  const courseRef = useRef<HTMLDivElement | null>(null);
  const birdRef = useRef<HTMLDivElement | null>(null);
  const audio = useArcadeAudio();
  const counts = useCallback(() => {
    const r = roundRef.current;
    return { score: r ? birdScore(r) : 0, successes: r?.passed ?? 0, misses: r?.collided ? 1 : 0 };
  }, []);
  const round = useFullScreenRound(props, "birdCanyon", birdConfig, counts);
  const { lifecycle, phase } = round;

  const start = () => {
    if (!input.ready || phase === "playing") return;
    audio.resume();
    const fresh = newBirdRound(birdConfig.difficulty, random);
    roundRef.current = fresh;
    setShown({ walls: fresh.walls, candies: fresh.candies, passed: 0, picked: 0 });
    if (courseRef.current) courseRef.current.style.transform = "translate3d(0%, 0, 0)";
    round.begin();
  };

  const step = (tick: FrameTick) => {
    const current = roundRef.current;
    if (!current || !lifecycle.canAdvance()) return;
    const pitch = input.poseRef.current?.filteredAngles.pitch ?? 0;
    const result = stepBird(current, tick.dtSeconds, pitch, random);
    const next = result.round;
    roundRef.current = next;
    if (courseRef.current) courseRef.current.style.transform = `translate3d(${-next.distance}%, 0, 0)`;
    if (birdRef.current) birdRef.current.style.transform = `translate3d(0, ${next.birdY}%, 0)`;
    const wallsChanged =
      next.walls.length !== current.walls.length || next.walls[0]?.id !== current.walls[0]?.id || result.passed > 0;
    const candiesChanged = next.candies.length !== current.candies.length || next.candies[0]?.id !== current.candies[0]?.id;
    if (wallsChanged || candiesChanged || result.picked > 0) {
      setShown({ walls: next.walls, candies: next.candies, passed: next.passed, picked: next.picked });
    }
    if (result.picked > 0) playCandyChime(audio.running(), result.picked);
    if (result.collided) round.gameOver();
  };
  useFrameDriver(step, { maxStepSeconds: birdConstants.maxStepSeconds, running: round.runnable });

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
        <div className="canyon-course" ref={courseRef}>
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
        <div className="bird-player-track" ref={birdRef}>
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
