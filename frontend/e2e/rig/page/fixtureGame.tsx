// The rig's own game screen: what a 3D game does every frame, kept small.
// A marker follows head yaw over a textured ground under a sky; its colour
// follows chest yaw; after three seconds of game time (or the setup's
// `seconds`) it completes with the samples it recorded. Registered by
// main.ts for the rig's tests and the frame-rate benchmark only.
import { useEffect, useRef, useState } from "react";
import { BoxGeometry, Color, Mesh, MeshStandardMaterial, PerspectiveCamera, PlaneGeometry, PMREMGenerator, Scene, SRGBColorSpace, WebGLRenderer } from "three";
import { useFrameDriver, type FrameTick } from "../../../src/frame/frameDriver";
import type { ChestGameScreenProps, ReplayGameScreenProps } from "../../../src/programs/types";
import { loadHdrSky, loadTilingTexture } from "../../../src/games/three/assets";
import { disposeObjectTree, markDisposed, isDisposed } from "../../../src/games/three/dispose";
import { sharedSkies, sharedTextureSets } from "../../../src/games/three/sharedMedia";

interface View {
  renderer: WebGLRenderer;
  scene: Scene;
  camera: PerspectiveCamera;
  marker: Mesh<BoxGeometry, MeshStandardMaterial>;
}

export type FixtureProps = ChestGameScreenProps & ReplayGameScreenProps;

export function FixtureGame(props: FixtureProps) {
  const seconds = (props.initialSetup as { seconds?: number } | undefined)?.seconds ?? 3;
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<View | null>(null);
  const elapsed = useRef(0);
  const [yawText, setYawText] = useState("0");
  const [done, setDone] = useState(false);

  useEffect(() => {
    const renderer = new WebGLRenderer({ antialias: false, powerPreference: "high-performance" });
    renderer.setPixelRatio(1);
    renderer.setSize(window.innerWidth, window.innerHeight);
    renderer.outputColorSpace = SRGBColorSpace;
    host.current!.appendChild(renderer.domElement);
    const scene = new Scene();
    scene.background = new Color(0x94c3df);
    const camera = new PerspectiveCamera(55, window.innerWidth / window.innerHeight, 0.1, 200);
    camera.position.set(0, 3, 8);
    camera.lookAt(0, 0.5, 0);
    const marker = new Mesh(new BoxGeometry(1, 1, 1), new MeshStandardMaterial({ color: 0xd03030, roughness: 0.5 }));
    marker.position.y = 0.5;
    scene.add(marker);
    view.current = { renderer, scene, camera, marker };
    const set = sharedTextureSets.rockyTerrain;
    void Promise.all([
      loadTilingTexture(set.diffuse, { repeat: [6, 6], color: true }),
      loadTilingTexture(set.normal, { repeat: [6, 6] }),
      loadHdrSky(sharedSkies.cloudLayers.path),
    ]).then(([map, normalMap, sky]) => {
      if (isDisposed(scene)) {
        map.dispose();
        normalMap.dispose();
        sky.dispose();
        return;
      }
      const ground = new Mesh(new PlaneGeometry(60, 60), new MeshStandardMaterial({ map, normalMap, roughness: 1 }));
      ground.rotation.x = -Math.PI / 2;
      scene.add(ground);
      const pmrem = new PMREMGenerator(renderer);
      scene.environment = pmrem.fromEquirectangular(sky).texture;
      pmrem.dispose();
      scene.background = sky;
      scene.backgroundRotation.y = scene.environmentRotation.y = sharedSkies.cloudLayers.turnY;
      scene.userData.ready = true;
    });
    props.input.startRecording();
    return () => {
      markDisposed(scene);
      disposeObjectTree(scene, [scene.background, scene.environment].filter((t) => t && "isTexture" in t) as never[]);
      renderer.dispose();
      renderer.domElement.remove();
      view.current = null;
    };
  }, [props.input]);

  const step = (tick: FrameTick) => {
    const v = view.current;
    if (!v || done) return;
    elapsed.current += tick.dtSeconds;
    const yaw = props.input.poseRef.current?.relativeAngles.yaw ?? 0;
    const chestYaw = props.thoraxInput.poseRef.current?.relativeAngles.yaw ?? 0;
    v.marker.position.x = yaw / 5;
    v.marker.material.color.setHSL(Math.max(0, Math.min(1, 0.5 + chestYaw / 90)) * 0.66, 0.8, 0.5);
    v.renderer.render(v.scene, v.camera);
    const text = yaw.toFixed(0);
    if (text !== yawText) setYawText(text);
    if (elapsed.current >= seconds) {
      setDone(true);
      const samples = props.input.stopRecording();
      props.complete({ kind: "game", game: "rigFixture" } as never, samples, []);
    }
  };
  useFrameDriver(step, { maxStepSeconds: 0.05, running: !done });

  return (
    <div ref={host} className="rig-fixture">
      <div className="rig-fixture-hud">头部偏航 {yawText}°</div>
    </div>
  );
}
