import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { depthRollingLevels } from "./rules";
import {
  buildDepthRollingWorld,
  createDepthRollingLedgeGeometry,
  depthRollingTextureUrls,
  type DepthRollingRenderState,
  type DepthRollingSceneDeps,
} from "./scene";
import { warmUpDraws } from "../three/warmUp";

/** A 2D context that accepts every drawing call; `missing` makes getContext fail for canvases of that size. */
function stubDeps(missing?: [number, number], deferred?: (() => void)[]): DepthRollingSceneDeps & { loads: string[] } {
  const loads: string[] = [];
  const gradient = { addColorStop() {} };
  const context = new Proxy(
    {
      createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
      createRadialGradient: () => gradient,
      createLinearGradient: () => gradient,
    } as Record<string, unknown>,
    { get: (target, key) => (key in target ? target[key as string] : () => undefined), set: () => true },
  );
  return {
    loads,
    createCanvas(width, height) {
      const fails = missing && missing[0] === width && missing[1] === height;
      return { width, height, getContext: () => (fails ? null : context) } as unknown as HTMLCanvasElement;
    },
    loadTexture(url, onLoad) {
      loads.push(url);
      const load = () => onLoad(new THREE.DataTexture(new Uint8Array(4), 1, 1));
      if (deferred) deferred.push(load);
      else load();
    },
  };
}

const state = (over: Partial<DepthRollingRenderState> = {}): DepthRollingRenderState => ({
  ball: { x: 0, y: 5.25, z: 2 },
  speed: 14,
  elapsedMs: 0,
  hazardElapsedMs: 0,
  deltaSeconds: 0.016,
  recovering: false,
  heartCollected: false,
  collectedCoinIds: new Set(),
  passedCheckpointIds: new Set(),
  collectedPowerUpIds: new Set(),
  activePowerUps: new Set(),
  ...over,
});

const levels = depthRollingLevels();

/** The (x, z) of every instance an instanced mesh draws this frame. */
function drawnAt(world: ReturnType<typeof buildDepthRollingWorld>, name: string): [number, number][] {
  const part = world.scene.getObjectByName(name) as THREE.InstancedMesh;
  const m = new THREE.Matrix4();
  const p = new THREE.Vector3();
  return Array.from({ length: part.count }, (_, i) => {
    part.getMatrixAt(i, m);
    p.setFromMatrixPosition(m);
    return [Number(p.x.toFixed(3)), Number(p.z.toFixed(3))];
  });
}

describe("sea-track scene", () => {
  it("holds the course of level 3 and frees everything it made", () => {
    const deps = stubDeps();
    const world = buildDepthRollingWorld(levels[2]!, { ballSkin: "brass", surfaceTextureSize: 32 }, deps);
    const names = new Set<string>();
    world.scene.traverse((object) => names.add(object.name));
    const count = (prefix: string) => [...names].filter((name) => name.startsWith(prefix)).length;
    // One instanced mesh per coin part, room for every coin of the level.
    expect(["coin-discs", "coin-rims", "coin-inner-rings"].map((name) => (world.scene.getObjectByName(name) as THREE.InstancedMesh).instanceMatrix.count)).toEqual([30, 60, 60]);
    expect(count("checkpoint-")).toBe(3);
    expect(count("hammer-")).toBe(3);
    expect(count("spike-l3")).toBe(6);
    expect(count("barrier-")).toBe(1);
    expect(count("pad-")).toBe(1);
    expect(count("rock-")).toBe(22);
    expect(count("deck-")).toBe(4);
    expect([...names]).toEqual(expect.arrayContaining(["sea", "sky", "sun-disc", "harbour", "heart", "finish-gate", "finish-sign", "ball", "aura", "contact-shadow", "particles", "ledge-l3-edge-ledge", "danger-zone"]));
    expect(new Set(deps.loads)).toEqual(new Set(depthRollingTextureUrls));
    // The rails are two meshes (along the segments, and across the seams, which take no shadow),
    // every box still standing at rail height.
    const rails: THREE.Mesh[] = [];
    world.scene.traverse((object) => ((object as THREE.Mesh).material as THREE.Material | undefined)?.name === "rail" && rails.push(object as THREE.Mesh));
    expect(rails.map((rail) => rail.receiveShadow).sort()).toEqual([false, true]);
    for (const rail of rails) {
      rail.geometry.computeBoundingBox();
      expect([rail.geometry.boundingBox!.min.y, rail.geometry.boundingBox!.max.y].map((y) => Number(y.toFixed(4)))).toEqual([3.28, 4]);
    }

    const owned = world.resources();
    expect(owned.textures).toBeGreaterThan(depthRollingTextureUrls.length);
    const geometries: THREE.BufferGeometry[] = [];
    // Sprites share three.js's own quad, which is not the scene's to free.
    world.scene.traverse((object) => {
      const g = (object as THREE.Mesh).geometry;
      if (g && !(object instanceof THREE.Sprite)) geometries.push(g);
    });
    let freed = 0;
    for (const g of new Set(geometries)) g.addEventListener("dispose", () => (freed += 1));
    world.dispose();
    expect(freed).toBe(new Set(geometries).size);
    expect(world.resources()).toEqual({ geometries: 0, materials: 0, textures: 0 });
  });

  it("stands the finish gate on the last segment and draws the level's gap decals", () => {
    const world = buildDepthRollingWorld(levels[3]!, { surfaceTextureSize: 16 }, stubDeps());
    const gate = world.scene.getObjectByName("finish-gate")!;
    expect(gate.position.toArray()).toEqual([1.1, 4, 495]);
    // The arrows of the three gaps are one merged mesh, each still in its own place.
    const arrows: THREE.Mesh[] = [];
    world.scene.traverse((object) => object.name === "landing-arrow" && arrows.push(object as THREE.Mesh));
    expect(arrows).toHaveLength(1);
    const z = arrows[0]!.geometry.getAttribute("position");
    const landings = levels[3]!.tracks.filter((segment, i) => i > 0 && segment.startZ - levels[3]!.tracks[i - 1]!.endZ > 1);
    expect(landings).toHaveLength(3);
    for (const segment of landings) {
      const near = Array.from({ length: z.count }, (_, i) => [z.getX(i), z.getY(i), z.getZ(i)] as const).filter(
        ([, , pz]) => Math.abs(pz - (segment.startZ + 3.5)) <= 0.9,
      );
      expect(near.length).toBeGreaterThanOrEqual(7);
      for (const [px, py] of near) {
        expect(Math.abs(px - segment.centerX)).toBeLessThanOrEqual(0.55);
        expect(py).toBeCloseTo(4.034, 6);
      }
    }
    world.dispose();
  });

  it("animates items, hides what is taken and follows the ball, and stands still with dt 0", () => {
    const world = buildDepthRollingWorld(levels[0]!, { surfaceTextureSize: 16 }, stubDeps());
    world.update(state({ ball: { x: 1, y: 5.25, z: 100 }, collectedCoinIds: new Set(["l1-center-8"]), activePowerUps: new Set(["magnet", "shield"]) }));
    // Drawn: the coins ahead in view; not the one taken, nor those behind the camera.
    const discs = drawnAt(world, "coin-discs");
    expect(discs).toContainEqual([0, 100]);
    expect(discs).toContainEqual([0, 126]);
    expect(discs).not.toContainEqual([0, 113]);
    expect(discs.some(([, z]) => z < 84)).toBe(false);
    expect(drawnAt(world, "coin-rims").map(([, z]) => Math.round(z))).toEqual(discs.flatMap(([, z]) => [Math.round(z), Math.round(z)]));
    expect(world.camera.position.toArray()).toEqual([1, 12.45, 84.2]);
    const aura = world.scene.getObjectByName("aura") as THREE.Mesh;
    expect(aura.visible).toBe(true);
    expect(`#${(aura.material as THREE.MeshBasicMaterial).color.getHexString()}`).toBe("#74f0bb");
    expect(world.scene.getObjectByName("contact-shadow")!.visible).toBe(true);

    world.effect("coin", { x: 0, y: 6, z: 100 });
    expect(world.liveParticles()).toBe(14);
    const ball = world.scene.getObjectByName("ball")!;
    const roll = ball.rotation.x;
    world.update(state({ ball: { x: 1, y: 5.25, z: 100 }, deltaSeconds: 0 }));
    expect(ball.rotation.x).toBe(roll);
    expect(world.liveParticles()).toBe(14);
    world.update(state({ ball: { x: 1, y: 5.25, z: 100 }, deltaSeconds: 1 }));
    expect(world.liveParticles()).toBe(0);

    // Recovering: no contact shadow, and the camera stays where it was.
    world.update(state({ ball: { x: 1, y: 1.25, z: 130 }, recovering: true }));
    expect(world.scene.getObjectByName("contact-shadow")!.visible).toBe(false);
    expect(world.camera.position.z).toBeCloseTo(84.2, 6);
    world.dispose();
  });

  it.each([
    [[512, 512], "无法创建太阳纹理"],
    [[256, 256], "无法创建球体接触阴影"],
    [[1024, 256], "无法创建终点标牌"],
    [[512, 1024], "无法创建终点格纹"],
    [[16, 16], "无法创建高分辨率材质纹理"],
  ] as const)("reports a missing 2D context for a %j canvas", (size, message) => {
    expect(() => buildDepthRollingWorld(levels[0]!, { surfaceTextureSize: 16 }, stubDeps([...size]))).toThrow(message);
  });

  it("builds a ledge body with the top and side groups, their texture coordinates and the side walls' foot-to-top shading", () => {
    const ledge = levels[2]!.elevatedLedges[0]!;
    const length = ledge.endZ - ledge.startZ;
    const g = createDepthRollingLedgeGeometry(ledge);
    const at = (name: string, i: number) => {
      const a = g.getAttribute(name);
      return Array.from({ length: a.itemSize }, (_, k) => a.array[i * a.itemSize + k]!);
    };
    const [top, sides] = g.groups;
    expect(g.groups.map((group) => group.materialIndex)).toEqual([0, 1]);
    g.computeBoundingBox();
    expect(g.boundingBox!.min.toArray()).toEqual([-ledge.width / 2, 0, 0]);
    expect(g.boundingBox!.max.toArray().map((v) => Number(v.toFixed(6)))).toEqual([ledge.width / 2, ledge.height, length]);
    for (let i = top!.start; i < top!.start + top!.count; i += 1) {
      const [x, , z] = at("position", i);
      expect(at("uv", i)).toEqual([expect.closeTo((x! + ledge.width / 2) / ledge.width, 6), expect.closeTo(z! / 30, 6)]);
      expect(at("normal", i)[1]).toBeGreaterThan(0);
    }
    for (let i = sides!.start; i < sides!.start + sides!.count; i += 1) {
      const [x, y, z] = at("position", i);
      const fraction = y! / ledge.height;
      expect(at("uv", i)).toEqual([expect.closeTo(z! / 12, 6), expect.closeTo(fraction / 8, 6)]);
      expect(at("color", i)).toEqual([0.5 + 0.5 * fraction, 0.5 + 0.5 * fraction, 0.5 + 0.5 * fraction].map((c) => expect.closeTo(c, 6)));
      expect(at("normal", i)).toEqual([Math.sign(x!), 0, 0]);
    }
    // Every triangle faces where its normal points.
    for (let t = 0; t < g.getAttribute("position").count; t += 3) {
      const [a, b, c] = [0, 1, 2].map((k) => new THREE.Vector3(...(at("position", t + k) as [number, number, number])));
      const face = new THREE.Vector3().crossVectors(b!.clone().sub(a!), c!.clone().sub(a!));
      expect(face.dot(new THREE.Vector3(...(at("normal", t) as [number, number, number])))).toBeGreaterThan(0);
    }
    g.dispose();
  });

  it("computes the generated textures later, a band of rows a slice, to the same pixels as at once", async () => {
    // Canvases that keep what is put into them, and note each put and scratch.
    const recording = () => {
      const canvases: { width: number; height: number; pixels: Uint8ClampedArray; log: string[] }[] = [];
      const gradient = { addColorStop() {} };
      const deps: DepthRollingSceneDeps = {
        createCanvas(width, height) {
          const canvas = { width, height, pixels: new Uint8ClampedArray(width * height * 4), log: [] as string[] };
          canvases.push(canvas);
          const context = new Proxy(
            {
              createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
              createRadialGradient: () => gradient,
              createLinearGradient: () => gradient,
              putImageData(image: ImageData, dx: number, dy: number, x = 0, y = 0, w = image.width, h = image.height) {
                canvas.log.push(`put ${y}-${y + h}`);
                for (let r = y; r < y + h; r++) {
                  const from = (r * image.width + x) * 4;
                  canvas.pixels.set(image.data.subarray(from, from + w * 4), ((r + dy) * width + x + dx) * 4);
                }
              },
              arc: () => canvas.log.push("arc"),
            } as Record<string, unknown>,
            { get: (target, key) => (key in target ? target[key as string] : () => undefined), set: () => true },
          );
          return { ...canvas, getContext: () => context } as unknown as HTMLCanvasElement;
        },
        loadTexture: () => undefined,
      };
      return { canvases, deps };
    };
    const now = recording();
    const later = recording();
    const options = { surfaceTextureSize: 40 };
    const worldNow = buildDepthRollingWorld(levels[0]!, options, now.deps);
    const worldLater = buildDepthRollingWorld(levels[0]!, { ...options, deferTextureFills: true }, later.deps);
    const coinMap = () => (worldLater.scene.getObjectByName("coin-discs") as THREE.Mesh | undefined)?.material as THREE.MeshStandardMaterial | undefined;
    const generated = (list: typeof now.canvases) => list.filter((c) => c.width === 40 && c.height === 40);
    // The coins' and the ball's colour and surface canvases, untouched until filled.
    expect(generated(later.canvases)).toHaveLength(4);
    expect(generated(later.canvases).every((c) => c.log.length === 0)).toBe(true);
    const versionBefore = coinMap()?.map?.version;
    let slices = 0;
    await worldLater.fillTextures(async () => void (slices += 1), 0);
    // Budget 0: a slice per band of 16 rows (40 rows: 3 bands) for each generated texture.
    expect(slices).toBe(3 * (generated(later.canvases).length / 2));
    expect(generated(later.canvases).map((c) => c.pixels)).toEqual(generated(now.canvases).map((c) => c.pixels));
    expect(generated(later.canvases).map((c) => c.log)).toEqual(generated(now.canvases).map((c) => c.log));
    // The coins' scratches come after every row.
    expect(generated(later.canvases).some((c) => c.log.join(",") === "put 0-16,put 16-32,put 32-40," + Array(34).fill("arc").join(","))).toBe(true);
    expect(coinMap()!.map!.version).toBeGreaterThan(versionBefore!);
    worldNow.dispose();
    worldLater.dispose();
  });

  it("gives the ledge tops the steel deck's images when they arrive after the scene is built", () => {
    const pending: (() => void)[] = [];
    const world = buildDepthRollingWorld(levels[2]!, { surfaceTextureSize: 16 }, stubDeps(undefined, pending));
    const ledge = world.scene.getObjectByName("ledge-l3-edge-ledge") as THREE.Mesh;
    const deck = world.scene.getObjectByName("deck-l3-entry") as THREE.Mesh;
    const [top] = ledge.material as THREE.MeshPhysicalMaterial[];
    const steel = deck.material as THREE.MeshPhysicalMaterial;
    expect([top!.map, steel.map]).toEqual([null, null]);
    for (const load of pending) load();
    for (const slot of ["map", "normalMap", "roughnessMap", "aoMap", "metalnessMap"] as const) {
      expect(steel[slot]).toBeInstanceOf(THREE.Texture);
      expect(top![slot]).toBe(steel[slot]);
    }
    expect(`#${top!.color.getHexString()}`).toBe("#cbd3d7");
    world.dispose();
  });

  it("draws each kind of drawable once alone before play, then puts back visibility, culling, instance counts and the viewport", async () => {
    const world = buildDepthRollingWorld(levels[2]!, { surfaceTextureSize: 16 }, stubDeps());
    world.update(state({ ball: { x: 0, y: 5.25, z: 150 } }));
    const before = new Map<THREE.Object3D, [boolean, boolean, number]>();
    world.scene.traverse((o) => before.set(o, [o.visible, o.frustumCulled, (o as THREE.InstancedMesh).count ?? -1]));
    const shown = (o: THREE.Object3D): boolean => o.visible && (!o.parent || shown(o.parent));
    // One program per material type, as a renderer would share them.
    const programs = new Map<string, { id: number }>();
    const draws: { drawn: THREE.Object3D[]; culled: boolean[]; counts: number[]; viewport: string }[] = [];
    let viewport = new THREE.Vector4(0, 0, 320, 200);
    const renderer = {
      properties: { get: (m: THREE.Material) => ({ currentProgram: programs.get(m.type) ?? programs.set(m.type, { id: programs.size }).get(m.type) }) },
      getViewport: (target: THREE.Vector4) => target.copy(viewport),
      setViewport: (x: number | THREE.Vector4, y = 0, w = 0, h = 0) => {
        viewport = typeof x === "number" ? new THREE.Vector4(x, y, w, h) : x.clone();
      },
      getRenderTarget: () => null,
      setRenderTarget: () => undefined,
      getPixelRatio: () => 1,
      shadowMap: { autoUpdate: true, needsUpdate: false },
      render(scene: THREE.Scene) {
        const drawn: THREE.Object3D[] = [];
        scene.traverse((o) => (o as THREE.Mesh).material && shown(o) && drawn.push(o));
        draws.push({ drawn, culled: drawn.map((o) => o.frustumCulled), counts: drawn.map((o) => (o as THREE.InstancedMesh).count ?? -1), viewport: viewport.toArray().join() });
        expect(this.shadowMap.needsUpdate).toBe(true);
      },
    };
    const steps: number[] = [];
    await warmUpDraws(renderer as unknown as THREE.WebGLRenderer, world.scene, world.camera, { onProgress: (done) => steps.push(done) });
    expect(draws.length).toBeGreaterThan(5);
    expect(steps).toEqual([...draws.map((_, i) => i), draws.length]);
    // Each draw shows one drawable (with the drawables above it, the sky above the sun disc), unculled, with an instance at least.
    for (const { drawn, culled, counts } of draws) {
      const sample = drawn.find((o) => !drawn.some((other) => other !== o && other.parent && o !== other && isAbove(o, other)))!;
      expect(drawn.every((o) => o === sample || isAbove(o, sample))).toBe(true);
      expect(culled[drawn.indexOf(sample)]).toBe(false);
      expect(counts[drawn.indexOf(sample)]).not.toBe(0);
    }
    // The coins' instanced parts, the particles and the sun disc are among the kinds drawn.
    const names = new Set(draws.flatMap(({ drawn }) => drawn.map((o) => o.name)));
    for (const name of ["coin-discs", "particles", "sun-disc", "sea"]) expect(names).toContain(name);
    world.scene.traverse((o) => expect([o.visible, o.frustumCulled, (o as THREE.InstancedMesh).count ?? -1]).toEqual(before.get(o)));
    expect(viewport.toArray()).toEqual([0, 0, 320, 200]);
    expect(draws.every((d) => d.viewport === "0,0,8,8")).toBe(true);

    // A screen left meanwhile: no more draws, everything put back.
    draws.length = 0;
    let left = false;
    await warmUpDraws(renderer as unknown as THREE.WebGLRenderer, world.scene, world.camera, { onProgress: (done) => (left = done === 2), cancelled: () => left });
    expect(draws).toHaveLength(2);
    world.scene.traverse((o) => expect([o.visible, o.frustumCulled]).toEqual(before.get(o)!.slice(0, 2)));
    world.dispose();
  });
});

/** Whether `above` is an ancestor of `object`. */
function isAbove(above: THREE.Object3D, object: THREE.Object3D): boolean {
  for (let o = object.parent; o; o = o.parent) if (o === above) return true;
  return false;
}
