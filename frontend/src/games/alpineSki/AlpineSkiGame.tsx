// The ski game's screen: a view of the run controller (`controller.ts`, run
// for the screen by `useAlpineSkiController`): the scene's container, the
// HUD, the run's notes, the pause card and the setup panel (`panels.tsx`).
import { ZuzuGameExitButton } from "../../frame/components";
import type { GameScreenProps } from "../../frame/types";
import type { ThoraxPoseInput } from "../../input/types";
import { alpineSkiPauseTexts } from "./controller";
import { createAlpineSkiScene } from "./scene";
import type { AlpineSkiSceneFactory } from "./sceneTypes";
import { SkiHud, SkiPauseCard, SkiRunNotes, SkiSetupPanel } from "./panels";
import { useAlpineSkiController } from "./useAlpineSkiController";
import "../../styles/tokens.css";
import "./alpineSki.css";

export { alpineSkiPauseTexts, type AlpineSkiHudSnapshot } from "./controller";

export interface AlpineSkiGameProps extends GameScreenProps {
  thoraxInput: ThoraxPoseInput;
  /** The 3D scene (tests supply a stand-in). */
  createScene?: AlpineSkiSceneFactory;
}

export function AlpineSkiGame(props: AlpineSkiGameProps) {
  const { input, thoraxInput } = props;
  const { controller: c, containerRef } = useAlpineSkiController(props, props.createScene ?? createAlpineSkiScene);
  const state = c.state;
  const running = c.running;
  const inRun = running || state === "paused";
  const inputsReady = c.inputsReady;
  const streamsLive = c.streamsLive;

  return (
    <main className={`alpine-ski-page is-${state}`}>
      <ZuzuGameExitButton label={inRun ? "结束并保存" : "返回首页"} onClick={inRun ? () => c.finish() : props.back} />
      {inRun ? (
        <nav className="ski-session-actions" aria-label="训练控制">
          {state === "paused" ? (
            <button type="button" disabled={!inputsReady} onClick={() => c.resume()}>
              继续训练
            </button>
          ) : (
            <button type="button" onClick={() => c.pause(alpineSkiPauseTexts.paused)}>
              暂停
            </button>
          )}
          <button type="button" disabled={!streamsLive} onClick={() => c.recalibrate()}>
            重新校准
          </button>
        </nav>
      ) : null}
      <div
        className="alpine-ski-scene"
        ref={containerRef}
        onPointerDown={input.beginPointer}
        onPointerMove={input.movePointer}
        onPointerUp={input.endPointer}
        onPointerCancel={input.endPointer}
      />
      <div className="alpine-ski-atmosphere" aria-hidden="true">
        <i />
        <i />
        <i />
      </div>
      <SkiHud c={c} />
      {running ? <SkiRunNotes c={c} /> : null}
      {state === "paused" ? <SkiPauseCard c={c} input={input} thoraxInput={thoraxInput} /> : null}
      {state === "setup" || state === "complete" ? <SkiSetupPanel c={c} input={input} thoraxInput={thoraxInput} /> : null}
    </main>
  );
}

export default AlpineSkiGame;
