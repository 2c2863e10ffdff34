// The flight game's screen: the canvas under the setup card, the HUD and the
// failure card (`panels.tsx`), all a view of what the run controller
// (`controller.ts`, run for the screen by `useValleyFlightController`)
// reports, from the countdown through the flight, pauses and crash stops to
// the saved record.
import { ZuzuGameExitButton } from "../../frame/components";
import type { FlightTerrainId } from "../world/index";
import type { AircraftId } from "./aircraft";
import type { FlightMode } from "./flightModel";
import { FlightErrorPanel, FlightHud, FlightSetupCard } from "./panels";
import { renderQuality } from "../three/rasterizer";
import { warmUpText } from "../three/warmUp";
import { useValleyFlightController, type ValleyFlightGameProps } from "./useValleyFlightController";
import "../../styles/tokens.css";
import "./valleyFlight.css";

export type { FlightWatch } from "./controller";
export type { ValleyFlightGameProps } from "./useValleyFlightController";

export function ValleyFlightGame(props: ValleyFlightGameProps) {
  const { input } = props;
  const screen = useValleyFlightController(props);
  const { controller, build, setup, phase, preparing } = screen;
  const { sceneReady, compiled, built, warmed, rendering, aircraftLoaded, sceneError, elevationReady } = build;
  const className = `valley-flight-game${rendering ? " is-rendering" : ""}${phase === "idle" ? " is-idle" : " is-playing"}`;
  return (
    <main className={className} ref={screen.rootRef}>
      <ZuzuGameExitButton onClick={phase === "idle" ? screen.exitFlight : screen.togglePause} label={phase === "idle" ? "返回首页" : "比赛菜单"} />
      <canvas
        ref={screen.canvasRef}
        className="valley-flight-canvas"
        onPointerDown={(e) => input.beginPointer(e)}
        onPointerMove={(e) => input.movePointer(e)}
        onPointerUp={(e) => input.endPointer(e)}
        onPointerCancel={(e) => input.endPointer(e)}
      />
      <p className="visually-hidden" aria-live="polite">
        {sceneReady ? "3D 场景和碰撞已就绪" : "3D 场景资源正在载入"}
      </p>
      <div className="valley-flight-altitude-warning" aria-hidden="true" />
      <FlightHud
        phase={phase}
        mode={setup.flightMode}
        terrain={setup.terrain as FlightTerrainId}
        snapshot={screen.snapshot}
        message={screen.message}
        mapExpanded={screen.mapExpanded}
        toggleMap={screen.toggleMap}
        crashSeconds={screen.crashSeconds}
        crashReason={controller.flight?.crashReason ?? ""}
        crashCount={controller.flight?.crashes ?? 0}
        calibrationWait={screen.calibrationWait}
        countdown={screen.countdown}
        flightStarted={screen.flightStarted}
        camera={screen.camera}
        streamReady={input.streamReady}
        calibrated={input.calibrated}
        pausedFromCrash={controller.resumePhase === "crashed"}
        preset={screen.preset}
        setPreset={screen.setPreset}
        bestPreviousSectors={screen.bestSectors}
        arrowRef={screen.arrowRef}
        togglePause={screen.togglePause}
        toggleCamera={screen.toggleCamera}
        calibrate={screen.calibrate}
        save={screen.saveRecord}
        abandon={screen.abandonFlight}
      />
      {phase === "idle" && !sceneError && !elevationReady ? <p className="valley-flight-loading">正在载入地形…</p> : null}
      {phase === "idle" && !sceneError && elevationReady ? (
        <FlightSetupCard
          setup={setup}
          preparing={
            sceneReady
              ? undefined
              : warmed
                ? warmUpText(warmed[0], warmed[1])
                : compiled
                  ? `正在准备着色器 ${compiled[0]}/${compiled[1]}`
                  : built
                    ? `正在构建场景 ${built[0]}/${built[1]}`
                    : undefined
          }
          previewStill={renderQuality().software && !sceneReady}
          setMode={(m: FlightMode) => screen.choose("flightMode", m)}
          setTerrain={(t: FlightTerrainId) => screen.choose("terrain", t)}
          setAircraft={(a: AircraftId) => screen.choose("aircraft", a)}
          setRange={(r: number) => screen.choose("rangePercent", r)}
          preset={screen.preset}
          setPreset={screen.choosePreset}
          streamReady={input.streamReady}
          calibrated={input.calibrated}
          calibrate={screen.calibrate}
          modelReady={aircraftLoaded}
          startPending={preparing}
          canStart={screen.canStart}
          start={screen.startFlight}
        />
      ) : null}
      {sceneError ? (
        <FlightErrorPanel
          text={sceneError}
          idle={phase === "idle"}
          flightLost={screen.flightStarted && phase !== "idle"}
          reload={screen.reload}
          save={screen.saveRecord}
          exit={screen.exitFlight}
        />
      ) : null}
    </main>
  );
}

export default ValleyFlightGame;
