// The air-combat survival screen: the canvas and the panels over it, drawn
// from the run controller's snapshot (`controller.ts`, run for the screen by
// `useAirCombatController`).
import { ZuzuGameExitButton } from "../../frame/components";
import { AirCombatHudBar, AirCombatPauseCard, AirCombatSetupPanel, AirCombatSidePanels } from "./panels";
import { useAirCombatController, type AirCombatSurvivalGameProps } from "./useAirCombatController";
import "../../styles/tokens.css";
import "./airCombat.css";

export { airCombatPauseReasons, speedFromPointer, type AirCombatSurvivalGameProps, type ScreenState } from "./useAirCombatController";

export function AirCombatSurvivalGame(props: AirCombatSurvivalGameProps) {
  const c = useAirCombatController(props);
  const { screen, running, signalLost, input, back, pause, canvasRef, pointer, speedLimit } = c;
  return (
    <main className="air-combat-game">
      <ZuzuGameExitButton label={running ? "训练菜单" : "返回首页"} onClick={running ? () => pause() : back} />
      <AirCombatHudBar c={c} />
      <section className="air-combat-stage">
        <canvas
          ref={canvasRef}
          aria-label="空战生存游戏画布，右下角显示敌情雷达"
          onPointerDown={pointer(input.beginPointer)}
          onPointerMove={pointer(input.movePointer)}
          onPointerUp={pointer(input.endPointer)}
          onPointerCancel={pointer(input.endPointer)}
        />
        <AirCombatSidePanels c={c} />
        {screen === "idle" ? <AirCombatSetupPanel c={c} /> : null}
        {screen === "paused" || (running && signalLost) ? <AirCombatPauseCard c={c} /> : null}
      </section>
      <footer className="air-combat-footer">
        <span>靶心距离连续决定速度 · 当前速度上限 {speedLimit}</span>
        <span>模拟操作：方向键或在战场中拖动 · P 键暂停 · Esc 打开训练菜单</span>
      </footer>
    </main>
  );
}

export default AirCombatSurvivalGame;
