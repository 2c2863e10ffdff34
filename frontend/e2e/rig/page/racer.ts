// The racer scene on its own in the rig page: built on a page canvas, the
// traffic model stepped for a few frames around a rider cruising in the
// centre, and the scene graph checked for what the ride must show.
import { createRacerScene, disposeRacerScene, updateRacerFrame, type RacerScene } from "../../../src/games/trafficRacer/scene";
import { createInitialTraffic, stepTraffic } from "../../../src/games/trafficRacer/traffic";
import type { Object3D } from "three";

let current: RacerScene | null = null;

export interface RacerSceneReport {
  assetsError: string;
  inWindow: number;
  /** Ids of traffic vehicles in the visibility window without a visible, drawn visual. */
  notShown: string[];
  shells: number;
  models: number;
  riderShown: boolean;
  mirrorsRendered: number;
}

const shownInScene = (o: Object3D, root: Object3D) => {
  for (let p: Object3D | null = o; p; p = p.parent) {
    if (!p.visible) return false;
    if (p === root) return true;
  }
  return false;
};

export async function runRacerScene(options: { frames?: number; cameraMode?: "chase" | "cockpit" } = {}): Promise<RacerSceneReport> {
  disposeRacerRig();
  const root = document.getElementById("root")!;
  root.replaceChildren();
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "position:fixed;inset:0;width:100%;height:100%;display:block";
  root.appendChild(canvas);
  const scene = createRacerScene(canvas, "roadRacer", "high");
  current = scene;
  let assetsError = "";
  await scene.assetsReady.catch((e: unknown) => void (assetsError = e instanceof Error ? e.message : String(e)));
  const traffic = createInitialTraffic(12, "standard");
  let distance = 0;
  let elapsed = 0;
  const frames = options.frames ?? 6;
  for (let i = 0; i < frames; i++) {
    elapsed += 100;
    stepTraffic(traffic, 0.1, 32, elapsed, 1, 0);
    distance += 3.2;
    updateRacerFrame(
      scene,
      {
        elapsedSeconds: elapsed / 1000, playerDistance: distance, playerLaneX: 0, steering: 0, lateralVelocityMps: 0, speedMps: 32, traffic,
        cameraMode: options.cameraMode ?? "chase", visualMotion: "standard", showMirrors: true, showTraffic: true, crashed: false, crashProgress: 0, controlGate: null,
      },
      0.04,
    );
  }
  const notShown: string[] = [];
  let inWindow = 0;
  let shells = 0;
  let models = 0;
  for (const v of traffic) {
    if (!(v.distanceAhead > -115 && v.distanceAhead < 1380)) continue;
    inWindow++;
    const visual = scene.trafficVisuals.get(v.id);
    let drawn = 0;
    visual?.group.traverse((o) => {
      if ((o as { isMesh?: boolean }).isMesh && shownInScene(o, scene.scene)) drawn++;
    });
    if (!visual || drawn === 0) notShown.push(v.id);
    if (visual?.fromShell || (visual && v.type === "truck")) shells++;
    else if (visual) models++;
  }
  return {
    assetsError,
    inWindow,
    notShown,
    shells,
    models,
    riderShown: !!scene.player.rider && shownInScene(scene.player.rider.root, scene.scene),
    mirrorsRendered: scene.player.mirrors?.renderedFrames ?? 0,
  };
}

export function disposeRacerRig(): void {
  if (current) disposeRacerScene(current);
  current = null;
}
