// The roller-coaster treasure hunt's screen: the world's canvas and the
// panels over it, drawn from the run controller's snapshot
// (`useCoasterController`).
import { ZuzuGameExitButton } from "../../frame/components";
import { CoasterHudBar, CoasterPauseCard, CoasterProgress, CoasterReticle, CoasterSetupPanel } from "./panels";
import { useCoasterController, type RollerCoasterTreasureGameProps } from "./useCoasterController";
import "../../styles/tokens.css";
import "./rollerCoaster.css";

export { coasterPauseReasons, type CoasterWorldApi, type RollerCoasterTreasureGameProps } from "./useCoasterController";

export function RollerCoasterTreasureGame(props: RollerCoasterTreasureGameProps) {
  const c = useCoasterController(props);
  const { state, running, rendered, classes, worldReady, builtMode, input, canvasRef, pointer, hint, toast, pauseRide, exitGame } = c;
  return (
    <main className={classes} data-world={worldReady ? builtMode : ""}>
      {running ? <ZuzuGameExitButton label="暂停 / 离开" onClick={() => pauseRide()} /> : <ZuzuGameExitButton onClick={exitGame} />}
      <canvas
        ref={canvasRef}
        className="roller-coaster-canvas"
        onPointerDown={pointer(input.beginPointer)}
        onPointerMove={pointer(input.movePointer)}
        onPointerUp={pointer(input.endPointer)}
        onPointerCancel={pointer(input.endPointer)}
      />
      <span className="roller-coaster-sr-only" aria-live="polite">
        {rendered ? "过山车寻宝场景已就绪" : "过山车寻宝场景正在载入"}
      </span>
      {running ? <CoasterHudBar c={c} /> : null}
      {running ? <CoasterProgress c={c} /> : null}
      {running ? <CoasterReticle c={c} /> : null}
      {running ? <p className="roller-coaster-hint">{hint}</p> : null}
      {toast ? <p className="roller-coaster-message">{toast}</p> : null}
      {state === "paused" || (running && !input.ready) ? <CoasterPauseCard c={c} /> : null}
      {state === "idle" ? <CoasterSetupPanel c={c} /> : null}
    </main>
  );
}

export default RollerCoasterTreasureGame;
