// The aircraft turntable of the setup card: its own small renderer, a room
// environment, the chosen aircraft turning slowly (dragging turns it by
// hand), and the last good aircraft kept while a new one loads or fails. It
// draws at the render stage of the page's one ordered frame loop.
import { useEffect, useRef, useState } from "react";
import { useFrameSubscription } from "../../frame/frameDriver";
import {
  Box3,
  CircleGeometry,
  DirectionalLight,
  Group,
  HemisphereLight,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  Scene,
  Vector3,
  type WebGLRenderTarget,
} from "three";
import { createPreviewRenderer, followCanvasSize, roomEnvironment } from "../three/preview";
import { renderQuality } from "../three/rasterizer";
import { steppedRoomEnvironment } from "../three/steppedPrefilter";
import { aircraftCatalogue, type AircraftId } from "./aircraft";
import { animateAircraft, buildAircraft, disposeAircraft, type AircraftVisual } from "./aircraftVisual";

interface Turntable {
  show(id: AircraftId, done: (ok: boolean) => void): void;
  dispose(): void;
  setDragging(dragging: boolean): void;
  turn(pixels: number): void;
  /** Turns and draws one frame at frame time `t` (ms); `still`: no turning, and a frame only when the picture changed. */
  draw(t: number, still?: boolean): void;
}

/** The page's next frame (its turn to draw and answer), or the next task where there are no frames. */
const nextFrame = () => new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 0)));

function createTurntable(canvas: HTMLCanvasElement): Turntable {
  const renderer = createPreviewRenderer(canvas, { maxPixelRatio: 1.2, exposure: 0.66 });
  const scene = new Scene();
  let alive = true;
  // On a CPU rasteriser the room's prefilter is seconds at 256² a cube face
  // (each pass's first draw builds its pipeline): the light mode's is 128²,
  // drawn in steps a frame apart, and the turntable draws nothing until it is in.
  let environment: WebGLRenderTarget | null = null;
  if (renderQuality().software) {
    void steppedRoomEnvironment(renderer, 128, { yieldStep: nextFrame, cancelled: () => !alive }).then((made) => {
      if (!made) return;
      if (!alive) {
        made.dispose();
        return;
      }
      environment = made;
      scene.environment = made.texture;
      changed = true;
    });
  } else {
    const room = roomEnvironment(renderer, 256);
    room.pmrem.dispose();
    environment = room.target;
    scene.environment = environment.texture;
  }
  const camera = new PerspectiveCamera(30, 1, 0.1, 50);
  camera.position.set(4.8, 2.65, 6.3);
  camera.lookAt(0, 0.12, 0);
  const root = new Group();
  scene.add(root);
  scene.add(new HemisphereLight(0xf5fbff, 0x4a554f, 0.86));
  const key = new DirectionalLight(0xfff3dd, 1.55);
  key.position.set(-4.2, 6.8, 5.4);
  key.castShadow = true;
  key.shadow.mapSize.set(1024, 1024);
  scene.add(key);
  const fill = new DirectionalLight(0x8bd8ff, 0.58);
  fill.position.set(5.2, 2.8, -4.5);
  scene.add(fill);
  const disc = new Mesh(new CircleGeometry(4.2, 64).rotateX(-Math.PI / 2), new MeshStandardMaterial({ color: 0x354441, roughness: 0.92, transparent: true, opacity: 0.7 }));
  disc.position.y = -1.28;
  disc.receiveShadow = true;
  scene.add(disc);

  let angle = 0;
  let dragging = false;
  let shown: AircraftVisual | null = null;
  let pending: AircraftVisual | null = null;
  let last = -1;
  // Whether the picture changed since the last frame drawn (a model shown, a turn by hand, a new size).
  let changed = true;
  let drawnSize = "";
  const stopFollowing = followCanvasSize(canvas, renderer, camera);
  const draw = (t: number, still = false) => {
    if (!alive || !environment) return;
    const dt = last < 0 ? 0 : Math.min(0.04, Math.max(0, (t - last) / 1000));
    last = t;
    const size = `${canvas.width}x${canvas.height}`;
    if (still && !changed && size === drawnSize) return;
    changed = false;
    drawnSize = size;
    if (!dragging && !still) angle += 0.45 * dt;
    angle %= 2 * Math.PI;
    root.rotation.y = angle;
    if (shown) animateAircraft(shown, dt, false, 0);
    renderer.render(scene, camera);
  };

  return {
    draw,
    show(id, done) {
      const visual = buildAircraft(id);
      pending = visual;
      void visual.ready.then(() => {
        if (!alive || pending !== visual) {
          disposeAircraft(visual);
          return;
        }
        pending = null;
        const model = visual.group.getObjectByName(`licensed-${id}-aircraft`);
        if (visual.group.userData.assetReady !== true || !model) {
          disposeAircraft(visual);
          done(false);
          return;
        }
        const box = new Box3().setFromObject(model);
        const centre = box.getCenter(new Vector3());
        visual.group.position.sub(centre);
        const dims = box.getSize(new Vector3());
        const wrapper = new Group();
        wrapper.name = `${id}-aircraft-preview`;
        wrapper.scale.setScalar(9.2 / Math.max(0.01, dims.x, 1.45 * dims.y, dims.z));
        wrapper.add(visual.group);
        root.clear();
        root.add(wrapper);
        if (shown) disposeAircraft(shown);
        shown = visual;
        changed = true;
        done(true);
      });
    },
    setDragging(d) {
      dragging = d;
    },
    turn(pixels) {
      angle += 0.012 * pixels;
      changed = true;
    },
    dispose() {
      alive = false;
      stopFollowing();
      if (shown) disposeAircraft(shown);
      if (pending) pending.group.userData.disposed = true;
      disc.geometry.dispose();
      (disc.material as MeshStandardMaterial).dispose();
      environment?.dispose();
      key.shadow.map?.dispose();
      renderer.dispose();
      queueMicrotask(() => {
        if (!canvas.isConnected) renderer.forceContextLoss();
      });
    },
  };
}

/**
 * `still`: the turntable stands (it still turns by hand): on a CPU rasteriser
 * each of its frames, and the page's repaint around it, is time taken from
 * the world being built behind the card.
 */
export function AircraftPreview({ selected, still = false }: { selected: AircraftId; still?: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const tableRef = useRef<Turntable | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [noRenderer, setNoRenderer] = useState(false);
  const dragX = useRef<number | null>(null);
  const label = aircraftCatalogue[selected].label;
  const stillRef = useRef(still);
  stillRef.current = still;
  useFrameSubscription("render", (t) => tableRef.current?.draw(t, stillRef.current));

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    try {
      tableRef.current = createTurntable(canvas);
    } catch {
      setNoRenderer(true);
      return undefined;
    }
    return () => {
      tableRef.current?.dispose();
      tableRef.current = null;
    };
  }, []);

  useEffect(() => {
    const table = tableRef.current;
    if (!table) return;
    setLoading(true);
    setFailed(false);
    let current = true;
    table.show(selected, (ok) => {
      if (!current) return;
      setLoading(false);
      setFailed(!ok);
    });
    return () => {
      current = false;
    };
  }, [selected]);

  return (
    <div className={`valley-flight-aircraft-preview${loading && !noRenderer ? " is-loading" : ""}`} aria-label={`${label} 360° 飞机预览`}>
      {noRenderer ? (
        <p className="valley-flight-preview-unavailable">当前设备无法建立 3D 渲染环境</p>
      ) : (
        <canvas
          ref={canvasRef}
          aria-label={`${label}连续 360° 旋转模型`}
          onPointerDown={(e) => {
            e.stopPropagation();
            e.currentTarget.setPointerCapture?.(e.pointerId);
            dragX.current = e.clientX;
            tableRef.current?.setDragging(true);
          }}
          onPointerMove={(e) => {
            e.stopPropagation();
            if (dragX.current === null) return;
            tableRef.current?.turn(e.clientX - dragX.current);
            dragX.current = e.clientX;
          }}
          onPointerUp={(e) => {
            e.stopPropagation();
            e.currentTarget.releasePointerCapture?.(e.pointerId);
            dragX.current = null;
            tableRef.current?.setDragging(false);
          }}
          onPointerCancel={(e) => {
            e.stopPropagation();
            dragX.current = null;
            tableRef.current?.setDragging(false);
          }}
        />
      )}
      <small>{failed ? "飞机模型加载失败" : "自动 360° 旋转 · 左右拖动查看细节"}</small>
    </div>
  );
}
