// Harbour pilot in the arcade frame: the boat follows head yaw; reefs are
// stepped once per frame by the run controller (`controller.ts`) and drawn
// from its snapshot.
import type { GameScreenProps } from "../../../frame/types";
import { clamp } from "../../../math";
import { ArcadeFrame } from "../ArcadeFrame";
import { swallowPointer } from "../swallowPointer";
import { harborConstants, reefScale, type Reef } from "./rules";
import { useHarborPilotController } from "./useHarborPilotController";
import "./harbor.css";

export interface HarborPilotGameProps extends GameScreenProps {
  /** The reefs' random source (tests seed it). */
  random?: () => number;
}

/** The scale a reef's picture is drawn at (harbor.css), its largest on the
 * board (`reefScale` at most 1.2 × 1.25): the compositor only ever shrinks
 * it, so its picture is painted once. */
const reefDrawnScale = 1.5;

/**
 * The reefs in drawing order, the nearest (largest y) last so it covers the
 * ones behind it. All reefs move at one speed, so the order only changes when
 * one comes or goes, and no reef changes its stacking from frame to frame.
 */
function reefsNearestLast(reefs: readonly Reef[]): Reef[] {
  return [...reefs].sort((a, b) => a.y - b.y);
}

export function HarborPilotGame(props: HarborPilotGameProps) {
  const { input } = props;
  const { controller, session, stats, config, setConfig, trackRef, boat, reefs, crashed } = useHarborPilotController(props);

  const crashCard =
    crashed && session.stoppedUnsaved ? (
      <div className="arcade-ready harbor-crash-overlay" {...swallowPointer}>
        <small>船体受损</small>
        <strong>撞上礁石</strong>
        <span>保存本局结果，或放弃后重新航行。</span>
        <button type="button" className="primary" onClick={session.finish}>
          保存本局结果
        </button>
      </div>
    ) : undefined;

  return (
    <ArcadeFrame
      title="海港领航"
      subtitle="写实礁石躲避"
      theme="harbor"
      instruction="左右转头控制引航船，避开迎面逼近的礁石。"
      input={input}
      config={config}
      setConfig={setConfig}
      {...session}
      score={stats.stats.score}
      successes={stats.stats.successes}
      misses={stats.stats.misses}
      successLabel="避开"
      missLabel="撞击"
      startLabel={crashCard ? "放弃本局并重新开始" : "开始"}
      idleOverlay={crashCard}
    >
      <div className="harbor-scenery" />
      <div className="harbor-forward-water" />
      <div className="harbor-atmosphere" />
      {reefsNearestLast(reefs).map((reef) => (
        <div
          key={reef.id}
          className="harbor-reef-track"
          aria-label="礁石"
          style={{
            opacity: clamp((reef.y - 38) / 18, 0.18, 1),
            transform: `translate3d(calc(${reef.x - 50} * 1cqw), calc(${reef.y - 50} * 1cqh), 0) scale(${reefScale(reef.y, reef.sizeFactor) / reefDrawnScale}) rotate(${reef.rotation}deg)`,
          }}
        >
          <div className={`harbor-reef ${reef.variant}${reef.hit ? " is-hit" : ""}`}>
            <span className="harbor-reef-foam" />
          </div>
        </div>
      ))}
      <div className="arcade-motion-track pilot-boat-track" ref={trackRef}>
        <div className={`pilot-boat${crashed ? " is-crashed" : ""}`} aria-label="引航船" ref={boat}>
          <span className="pilot-wake" />
        </div>
      </div>
      {crashed ? <div className="harbor-impact" style={{ left: `${controller.boatX}%`, top: `${harborConstants.boatY}%` }} /> : null}
    </ArcadeFrame>
  );
}
