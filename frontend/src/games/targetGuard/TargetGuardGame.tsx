// Target guard's screen: the board and the panels around it, drawn from the
// run controller's snapshot (`controller.ts`, run for the screen by
// `useTargetGuardController`).
import { ZuzuGameExitButton } from "../../frame/components";
import { TargetGuardHero, TargetGuardSetupPanel, TargetGuardStage, TargetPauseCard, TargetSessionActions } from "./panels";
import { useTargetGuardController, type TargetGuardGameProps } from "./useTargetGuardController";
import "../../styles/tokens.css";
import "./targetGuard.css";

export type { TargetGuardGameProps } from "./useTargetGuardController";

export default function TargetGuardGame(props: TargetGuardGameProps) {
  const c = useTargetGuardController(props);
  const { phase, inSession, pause, back } = c;
  return (
    <main className={`target-guard-page is-${phase}`}>
      <ZuzuGameExitButton label={inSession ? "训练菜单" : "返回首页"} onClick={inSession ? () => pause() : back} />
      {inSession ? <TargetSessionActions c={c} /> : null}
      {phase === "paused" ? <TargetPauseCard c={c} /> : null}
      <TargetGuardHero c={c} />
      <div className="target-guard-layout">
        <TargetGuardStage c={c} />
        <TargetGuardSetupPanel c={c} />
      </div>
    </main>
  );
}
