// The traffic racer screen: the 3D scene's canvas under the setup panel, the
// in-ride HUD and the cards (`panels.tsx`), all a view of the ride
// controller (`controller.ts`, run for the screen by
// `useTrafficRacerController`), which owns the rules and the frame loop.
import { ZuzuGameExitButton } from "../../frame/components";
import type { ReplayGameScreenProps } from "../../programs/types";
import { clamp, RacerCountdown, RacerCrashCard, RacerErrorCard, RacerGuidePanel, RacerHud, RacerPauseCard, RacerPracticePanel, RacerSetupPanel } from "./panels";
import { useTrafficRacerController } from "./useTrafficRacerController";
import "../../styles/tokens.css";
import "./trafficRacer.css";

export { cameraLabels, crashReasonLabels, formatDrivingTime, percentOfMaximum, RacerSettings, RacerSoundSettings } from "./panels";

export function TrafficRacerGame(props: ReplayGameScreenProps) {
  const { input, profile } = props;
  const screen = useTrafficRacerController(props);
  const c = screen.controller;
  const setup = c.setup;
  const phase = c.phase;
  const started = c.state.sessionStarted;
  const idle = phase === "idle";
  const classes = ["traffic-racer-game", idle ? "is-idle" : "is-playing"];
  if (c.rendering) classes.push("is-rendering");
  const speedOpacity = clamp((c.hud.speedKmh - 110) / 760, 0, 0.08);
  const pointer = {
    onPointerDown: (e: React.PointerEvent<HTMLCanvasElement>) => input.beginPointer(e),
    onPointerMove: (e: React.PointerEvent<HTMLCanvasElement>) => input.movePointer(e),
    onPointerUp: (e: React.PointerEvent<HTMLCanvasElement>) => input.endPointer(e),
    onPointerCancel: (e: React.PointerEvent<HTMLCanvasElement>) => input.endPointer(e),
  };

  return (
    <main className={classes.join(" ")}>
      <ZuzuGameExitButton
        label={!idle ? (started ? "保存并退出" : "返回设置") : "返回首页"}
        onClick={() => (!idle ? c.leaveRacerSession() : c.leaveRacerGame())}
      />
      <canvas ref={screen.canvasRef} className="traffic-racer-scene-canvas" {...pointer} />
      <p className="sr-only" aria-live="polite">
        {c.vehicleReady ? "车辆竞速 3D 场景已就绪" : "车辆竞速 3D 场景正在载入"}
      </p>
      {!idle && setup.visualMotion === "standard" && phase === "playing" ? (
        <div className="traffic-racer-speed-atmosphere" style={{ opacity: speedOpacity }} aria-hidden="true" />
      ) : null}
      {!idle ? <RacerHud c={c} input={input} /> : null}
      {c.message && !idle && phase === "playing" ? (
        <p className="traffic-racer-message" role="status">
          {c.message}
        </p>
      ) : null}
      {c.notice && phase === "playing" ? (
        <div className="traffic-racer-near-miss-effect" role="status">
          <strong>惊险超车</strong>
          <b>+{c.notice.bonus}</b>
          <span>最小间距 {c.notice.clearanceMeters.toFixed(2)} 米 · 全程无碰撞</span>
        </div>
      ) : null}
      {idle ? <RacerSetupPanel c={c} input={input} comfortRange={profile.comfortRange} screen={screen} /> : null}
      {phase === "practice" ? <RacerPracticePanel c={c} /> : null}
      {phase === "playing" && setup.controlGuide ? <RacerGuidePanel c={c} /> : null}
      {phase === "countdown" ? <RacerCountdown c={c} /> : null}
      {phase === "crashed" ? <RacerCrashCard c={c} /> : null}
      {phase === "paused" && !c.loadError ? <RacerPauseCard c={c} input={input} changeSetup={screen.changeSetup} /> : null}
      {c.loadError && !idle ? <RacerErrorCard c={c} /> : null}
    </main>
  );
}

export default TrafficRacerGame;
