// The motorcycle chooser of the setup screen: the chosen motorcycle on a
// turntable (dragged, or turning slowly by itself) and six thumbnails that
// start as static previews and are replaced one by one by pictures rendered
// in the background from the same models. It has its own renderers and
// reaches the session only through `onSelect`. A click on the chosen
// thumbnail after its model failed loads it again.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import {
  AgXToneMapping,
  CircleGeometry,
  Color,
  DirectionalLight,
  Group,
  HemisphereLight,
  Mesh,
  MeshBasicMaterial,
  MeshStandardMaterial,
  PerspectiveCamera,
  Scene,
  SRGBColorSpace,
  WebGLRenderer,
  type Material,
  type Object3D,
  type PMREMGenerator,
  type Texture,
  type WebGLRenderTarget,
} from "three";
import { useFrameSubscription } from "../../frame/frameDriver";
import { racerOwnedFlag } from "../three/dispose";
import { createPreviewRenderer, followCanvasSize, roomEnvironment } from "../three/preview";
import { renderQuality } from "../three/rasterizer";
import { nextTask } from "../three/compile";
import { steppedRoomEnvironment } from "../three/steppedPrefilter";
import { motorcycleFor, type MotorcycleId } from "./catalogue";
import { loadMotorcycleModel, motorcycleModelLift, motorcycleModelRoll, motorcycleModelYaw } from "./trafficRacerAssets";
import { motorcyclePreviewUrls } from "./modelMedia";
import { applyMotorcycleFinishes, centreOnTyres, cloneMaterialsWithShadows, fitModelToLength, hideGrandTourerExtras, hideStands } from "./vehicleRig";

export const carouselVehicleOrder: readonly MotorcycleId[] = Object.freeze(["roadRacer", "supersport", "underbone", "streetNaked", "retroClassic", "grandTourer"]);

/** Rendered thumbnails for the page's life: a later carousel shows them at once. */
export const carouselThumbnails = new Map<MotorcycleId, string>();

export function prepareCarouselModel(clone: Object3D, id: MotorcycleId): void {
  cloneMaterialsWithShadows(clone);
  hideStands(clone);
  if (id === "grandTourer") hideGrandTourerExtras(clone);
  applyMotorcycleFinishes(clone, id);
  clone.rotation.y += motorcycleModelYaw[id];
  clone.rotation.z += motorcycleModelRoll[id];
  const length = motorcycleFor(id).length;
  fitModelToLength(clone, length);
  if (id === "retroClassic") centreOnTyres(clone);
  clone.position.y += motorcycleModelLift[id] * length;
  clone.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    mesh.castShadow = true;
    mesh.receiveShadow = true;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) m.needsUpdate = true;
  });
}

export function disposeCarouselModel(object: Object3D): void {
  object.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    if (mesh.geometry.userData[racerOwnedFlag]) mesh.geometry.dispose();
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      const map = (m as MeshBasicMaterial).map as Texture | null | undefined;
      if ((m as MeshBasicMaterial).isMeshBasicMaterial && map?.userData[racerOwnedFlag]) map.dispose();
      m.dispose();
    }
  });
}

/**
 * Texels a cube face of the previews' room light. On a CPU rasteriser the
 * prefilter's importance sampling of a 256² room held the setup's page for
 * seconds; at 128² it costs a quarter (reflections on the model a little softer).
 */
const previewEnvironmentSize = () => (renderQuality().software ? 128 : 256);

interface Stage {
  renderer: WebGLRenderer;
  scene: Scene;
  camera: PerspectiveCamera;
  turntable: Group;
  rim: DirectionalLight;
  floor: Mesh;
  /** The room light's map: in the light mode set once its prefilter, run across tasks, is done. */
  env: Texture | null;
  pmrem: PMREMGenerator | null;
  /** Settles once the room light is in place (or failed). */
  ready: Promise<void>;
  disposed: boolean;
}

function createStage(canvas: HTMLCanvasElement): Stage {
  const renderer = createPreviewRenderer(canvas, { maxPixelRatio: 1.15, exposure: 0.88 });
  const scene = new Scene();
  let env: Texture | null = null;
  let pmrem: PMREMGenerator | null = null;
  let ready: Promise<void>;
  if (renderQuality().software) {
    ready = steppedRoomEnvironment(renderer, previewEnvironmentSize(), { yieldStep: nextTask, cancelled: () => stage.disposed }).then((target) => {
      if (!target) return;
      if (stage.disposed) {
        target.dispose();
        return;
      }
      stage.env = target.texture;
      scene.environment = target.texture;
    });
  } else {
    const room = roomEnvironment(renderer, previewEnvironmentSize());
    pmrem = room.pmrem;
    env = room.target.texture;
    scene.environment = env;
    ready = Promise.resolve();
  }
  const camera = new PerspectiveCamera(30, 1, 0.1, 40);
  camera.position.set(2.7, 1.65, 3);
  camera.lookAt(0, 0.62, 0);
  const turntable = new Group();
  scene.add(turntable);
  scene.add(new HemisphereLight(0xffffff, 0x94a18a, 1));
  const key = new DirectionalLight(0xfff8eb, 2.35);
  key.position.set(-4.2, 6.4, 4.8);
  key.castShadow = true;
  key.shadow.mapSize.set(1024, 1024);
  const rim = new DirectionalLight(0xddeeff, 0.95);
  rim.position.set(4.5, 3.2, -4.2);
  scene.add(key, rim);
  const floor = new Mesh(new CircleGeometry(2.35, 64), new MeshStandardMaterial({ color: 0xdce5df, roughness: 0.95, transparent: true, opacity: 0.92 }));
  floor.rotation.x = -Math.PI / 2;
  floor.position.y = -0.02;
  floor.receiveShadow = true;
  scene.add(floor);
  const stage: Stage = { renderer, scene, camera, turntable, rim, floor, env, pmrem, ready, disposed: false };
  return stage;
}

/**
 * What the turntable's picture depends on: the model shown, its angle, the
 * drawing size and the rim light's colour. In the light mode (a CPU
 * rasteriser) the stage draws, and fills its shadow map, only when this
 * changed; elsewhere it draws every frame.
 */
export function turntableDrawKey(model: Object3D | undefined, angle: number, width: number, height: number, rimHex: number): string {
  return `${model?.uuid ?? ""}|${angle}|${width}x${height}|${rimHex}`;
}

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function renderThumbnails(stopped: () => boolean, publish: () => void): Promise<void> {
  const missing = carouselVehicleOrder.filter((id) => !carouselThumbnails.has(id));
  if (missing.length === 0) return;
  const canvas = document.createElement("canvas");
  canvas.width = 320;
  canvas.height = 180;
  let renderer: WebGLRenderer;
  try {
    renderer = new WebGLRenderer({ canvas, alpha: true, antialias: renderQuality().antialias, powerPreference: "low-power", preserveDrawingBuffer: true });
  } catch {
    return;
  }
  renderer.setSize(320, 180, false);
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = AgXToneMapping;
  renderer.toneMappingExposure = 0.95;
  let target: WebGLRenderTarget | undefined;
  let pmrem: PMREMGenerator | null = null;
  try {
    if (renderQuality().software) {
      target = await steppedRoomEnvironment(renderer, previewEnvironmentSize(), { yieldStep: nextTask, cancelled: stopped });
    } else {
      ({ pmrem, target } = roomEnvironment(renderer, previewEnvironmentSize()));
    }
  } catch {
    target = undefined;
  }
  if (!target) {
    pmrem?.dispose();
    renderer.dispose();
    renderer.forceContextLoss();
    return;
  }
  const env = target.texture;
  const scene = new Scene();
  scene.environment = env;
  scene.add(new HemisphereLight(0xffffff, 0x8b9e89, 1.5));
  const light = new DirectionalLight(0xfff8e9, 2.8);
  light.position.set(-3, 5, 4);
  scene.add(light);
  const camera = new PerspectiveCamera(30, 320 / 180, 0.1, 30);
  camera.position.set(2.7, 1.65, 3);
  camera.lookAt(0, 0.62, 0);
  const turntable = new Group();
  turntable.rotation.y = -Math.PI / 2;
  scene.add(turntable);
  try {
    for (const id of missing) {
      if (stopped()) break;
      let model: Object3D;
      try {
        model = (await loadMotorcycleModel(id)).clone(true);
      } catch {
        continue;
      }
      if (stopped()) break;
      prepareCarouselModel(model, id);
      turntable.add(model);
      renderer.render(scene, camera);
      carouselThumbnails.set(id, canvas.toDataURL("image/png"));
      turntable.remove(model);
      disposeCarouselModel(model);
      publish();
      await wait(80);
    }
  } finally {
    env.dispose();
    pmrem?.dispose();
    renderer.dispose();
    // The thumbnails' canvas is never shown: its context (and every model texture uploaded there) goes now, not when collected.
    renderer.forceContextLoss();
  }
}

export interface VehicleCarouselProps {
  selected: MotorcycleId;
  onSelect: (id: MotorcycleId) => void;
  children?: ReactNode;
}

export function VehicleCarousel({ selected, onSelect, children }: VehicleCarouselProps) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const stageRef = useRef<Stage | null>(null);
  const angle = useRef(-Math.PI / 2);
  const lastX = useRef(0);
  const dragging = useRef(false);
  const autoRotate = useRef(false);
  const [loading, setLoading] = useState(true);
  const [autoOrbit, setAutoOrbit] = useState(false);
  const [thumbnails, setThumbnails] = useState(() => new Map(carouselThumbnails));
  const [failed, setFailed] = useState(false);
  const [stageReady, setStageReady] = useState(false);
  const lastFrame = useRef<number | null>(null);
  const drawnKey = useRef("");
  const [lightMode] = useState(() => renderQuality().software);
  const [attempt, setAttempt] = useState(0);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const bike = motorcycleFor(selected);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    let stage: Stage;
    try {
      stage = createStage(canvas);
    } catch {
      setLoading(false);
      return undefined;
    }
    stageRef.current = stage;
    drawnKey.current = "";
    setStageReady(true);
    const stopFollowing = followCanvasSize(canvas, stage.renderer, stage.camera);
    lastFrame.current = null;
    return () => {
      stopFollowing();
      for (const child of [...stage.turntable.children]) disposeCarouselModel(child);
      stage.floor.geometry.dispose();
      (stage.floor.material as Material).dispose();
      stage.disposed = true;
      stage.env?.dispose();
      stage.pmrem?.dispose();
      stage.renderer.dispose();
      // Leaving the setup for the ride, the preview's context and its copies
      // of the model's textures go at once (a remount on the same canvas keeps it).
      queueMicrotask(() => {
        if (!canvas.isConnected) stage.renderer.forceContextLoss();
      });
      stageRef.current = null;
    };
  }, []);

  // The turntable turns and draws in the render stage of the page's one frame loop.
  useFrameSubscription(
    "render",
    (now) => {
      const stage = stageRef.current;
      // The light mode's room light comes a few tasks later: the model is not drawn unlit meanwhile.
      if (!stage?.env) return;
      const dt = lastFrame.current === null ? 0 : Math.min(0.04, Math.max(0, (now - lastFrame.current) / 1000));
      lastFrame.current = now;
      if (!dragging.current && autoRotate.current) angle.current += 0.25 * dt;
      angle.current %= 2 * Math.PI;
      stage.turntable.rotation.y = angle.current;
      const canvas = stage.renderer.domElement;
      const key = turntableDrawKey(stage.turntable.children[0], angle.current, canvas.width, canvas.height, stage.rim.color.getHex());
      if (lightMode && key === drawnKey.current) return;
      drawnKey.current = key;
      stage.renderer.render(stage.scene, stage.camera);
    },
    stageReady,
  );

  useEffect(() => {
    const stage = stageRef.current;
    if (!stage) return undefined;
    let live = true;
    setLoading(true);
    setFailed(false);
    angle.current = -Math.PI / 2;
    stage.rim.color = new Color(motorcycleFor(selected).accent);
    loadMotorcycleModel(selected).then(
      (model) => {
        if (!live || selectedRef.current !== selected || stageRef.current !== stage) return;
        const clone = model.clone(true);
        prepareCarouselModel(clone, selected);
        const group = new Group();
        group.add(clone);
        for (const child of [...stage.turntable.children]) {
          stage.turntable.remove(child);
          disposeCarouselModel(child);
        }
        stage.turntable.add(group);
        setLoading(false);
      },
      () => {
        if (!live || selectedRef.current !== selected || stageRef.current !== stage) return;
        setLoading(false);
        setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [selected, stageReady, attempt]);

  useEffect(() => {
    if (!stageReady) return undefined;
    let stopped = false;
    void renderThumbnails(
      () => stopped,
      () => {
        if (!stopped) setThumbnails(new Map(carouselThumbnails));
      },
    ).catch(() => undefined);
    return () => {
      stopped = true;
    };
  }, [stageReady]);

  const stop = (e: ReactPointerEvent) => {
    e.stopPropagation();
    e.preventDefault();
  };

  return (
    <div className="traffic-racer-vehicle-carousel">
      {children}
      <div className={`traffic-racer-vehicle-stage${loading ? " is-loading" : ""}`} aria-label={`${bike.label} 360° 环绕车模`}>
        <canvas
          ref={canvasRef}
          aria-label={`${bike.label}连续 360° 旋转车模`}
          onPointerDown={(e) => {
            stop(e);
            dragging.current = true;
            autoRotate.current = false;
            setAutoOrbit(false);
            lastX.current = e.clientX;
            try {
              e.currentTarget.setPointerCapture(e.pointerId);
            } catch {
              // a synthetic pointer cannot be captured
            }
          }}
          onPointerMove={(e) => {
            stop(e);
            if (!dragging.current) return;
            angle.current += (e.clientX - lastX.current) * 0.012;
            lastX.current = e.clientX;
          }}
          onPointerUp={(e) => {
            stop(e);
            dragging.current = false;
            if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
          }}
          onPointerCancel={(e) => {
            stop(e);
            dragging.current = false;
            if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
          }}
        />
        {failed ? <p role="alert">车模暂时未载入，请重新选择车型</p> : <p className="traffic-racer-vehicle-hint">左右拖动，查看车身细节</p>}
        <button
          type="button"
          className="racer-preview-rotation"
          aria-pressed={autoOrbit}
          onClick={() => {
            autoRotate.current = !autoRotate.current;
            setAutoOrbit(autoRotate.current);
          }}
        >
          {autoOrbit ? "暂停旋转" : "自动环绕"}
        </button>
      </div>
      <div className="traffic-racer-vehicle-thumbnails">
        {carouselVehicleOrder.map((id) => (
          <button
            key={id}
            type="button"
            className={id === selected ? "active" : undefined}
            aria-pressed={id === selected}
            onClick={() => {
              if (id === selected && failed) setAttempt((n) => n + 1);
              onSelect(id);
            }}
          >
            <img src={thumbnails.get(id) ?? motorcyclePreviewUrls[id]} alt="" draggable={false} />
            <span>{motorcycleFor(id).label}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
