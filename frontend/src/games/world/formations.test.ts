// @vitest-environment node
import { BufferGeometry, Group, Mesh, MeshBasicMaterial, Scene, Texture } from "three";
import { beforeAll, describe, expect, it } from "vitest";
import { sweepAircraftCollision, type Collider } from "./collision";
import { naturalCaveFrame, routeHeadingAt, routePointAt, terrainLandmarks, type Landmark } from "./flightLine";
import {
  addMound,
  addShellColliders,
  buildFormationShell,
  buildLandmarkVisual,
  buildProceduralCave,
  lumpySphereGeometry,
  shellProfilePoint,
  type FactoryTextureSet,
  type RockTextureSet,
  type ShellBound,
} from "./formations";
import { nearestRoutePoint, routeLength } from "./route";
import { terrainHeightAt } from "./terrain";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { installSyntheticElevation } from "./testing/syntheticElevation";
import type { FlightTerrainId } from "./terrains";

const rock: RockTextureSet = { albedo: new Texture(), normal: new Texture(), arm: new Texture() };
const factory: FactoryTextureSet = { albedo: new Texture(), normal: new Texture(), roughness: new Texture(), ao: new Texture() };

describe("shell profile", () => {
  it.each([
    [0, { x: -54, y: 0 }],
    [0.09, { x: -54, y: 36 }],
    [0.18, { x: -54, y: 72 }],
    [0.5, { x: 0, y: 156 + 0.45 * 2 }],
    [0.82, { x: 54, y: 72 }],
    [1, { x: 54, y: 0 }],
  ])("s = %s", (s, expected) => {
    const p = shellProfilePoint(s, 52, 72, 156, 2);
    expect(p.x).toBeCloseTo(expected.x, 6);
    expect(p.y).toBeCloseTo(expected.y, 6);
  });
});

const boundsOf = (g: BufferGeometry) => g.userData.flightShellBounds as ShellBound[];
const inside = (b: ShellBound, p: readonly number[]) => p.every((v, i) => v >= b.min[i]! && v <= b.max[i]!);

describe("formation shell", () => {
  it.each([
    // length, half-width, side height, inner height, portal depth: tube rings N + 1, hull rows M + 1
    [230, 52, 72, 156, 16, 77, 77],
    [190, 52, 72, 156, 16, 63, 64],
    [68, 52, 73.6, 160, 11, 23, 23],
  ])("%s m: tube and hull lattices, one box per 4 × 4 block, the passage left free", (L, w, hs, hi, D, N, M) => {
    const g = buildFormationShell(L, w, hs, hi, D, 3);
    expect(g.groups).toHaveLength(0);
    // each collar: three two-row strips and two four-point floor caps
    const collarPoints = 3 * 2 * 121;
    expect(g.getAttribute("position").count).toBe((N + 1) * 121 + (M + 1) * 121 + 2 * (collarPoints + 8));
    const bounds = boundsOf(g);
    expect(bounds).toHaveLength(Math.ceil(M / 4) * 30);
    // Down the middle of the passage, from just above the floor to under the vault, no box.
    for (let z = -L / 2; z <= L / 2; z += 4)
      for (let y = 6; y < hi - 12; y += 6) for (const x of [-w + 8, 0, w - 8]) if (y < hs - 4 || x === 0) expect(bounds.some((b) => inside(b, [x, y, z])), `${x},${y},${z}`).toBe(false);
    // The rock is boxed in: the crown above the middle and both walls.
    expect(bounds.some((b) => inside(b, [0, hi + 10, 0]))).toBe(true);
    expect(bounds.some((b) => inside(b, [-w - 10, hs / 2, 0]))).toBe(true);
  });

  it("turns its bounds into world boxes about the group's origin, named after the shell", () => {
    const group = new Group();
    group.position.set(100, 10, -50);
    group.rotation.y = -Math.PI / 2;
    const geometry = new BufferGeometry();
    geometry.userData.flightShellBounds = [
      { min: [0, 2, -1], max: [2, 6, 1] },
      { min: [-1, 0, 3], max: [1, 1, 7] },
    ];
    const mesh = new Mesh(geometry);
    mesh.name = "x-continuous-cave-shell";
    const colliders: Collider[] = [];
    addShellColliders(group, mesh, colliders);
    expect(colliders.map((c) => c.id)).toEqual(["x-continuous-cave-shell-shell-0", "x-continuous-cave-shell-shell-1"]);
    // heading π/2: local x goes to world +z, local z to world −x
    expect(colliders[0]).toMatchObject({ shape: "box", y: 12, height: 4, halfWidth: 1, halfLength: 1 });
    expect(colliders[0]!.x).toBeCloseTo(100, 9);
    expect(colliders[0]!.z).toBeCloseTo(-49, 9);
    expect(colliders[0]!.heading).toBeCloseTo(Math.PI / 2, 9);
    expect(colliders[1]!.x).toBeCloseTo(95, 9);
    expect(colliders[1]!.z).toBeCloseTo(-50, 9);
  });
});

describe("mounds and boulders", () => {
  it.each([
    ["flat", () => 40 * 4],
    ["sloped", (_r: number, c: number) => 40 * 4 + c * 6],
  ])("a mound on %s ground has its rim 0.75 m in the ground and its apex about 0.58·height up", (_name, at) => {
    installSyntheticElevation({ alpine: at });
    const group = new Group();
    group.position.set(30, 41, -20);
    group.rotation.y = -0.4;
    group.updateMatrixWorld(true);
    const colliders: Collider[] = [];
    const mound = addMound(group, "alpine", new MeshBasicMaterial(), colliders, "m-1", 10, -5, 20, 30, 40, 7);
    mound.updateMatrixWorld(true);
    const pos = mound.geometry.getAttribute("position");
    for (let i = 0; i < 29; i++) {
      const p = mound.localToWorld(mound.position.clone().set(pos.getX(i), pos.getY(i), pos.getZ(i)));
      expect(p.y).toBeCloseTo(terrainHeightAt(p.x, p.z, "alpine") - 0.75, 4);
    }
    const apex = pos.getY(6 * 29);
    const rimHeight = (() => {
      const p = mound.localToWorld(mound.position.clone().set(pos.getX(6 * 29), 0, pos.getZ(6 * 29)));
      return terrainHeightAt(p.x, p.z, "alpine") - 41 - 0.75;
    })();
    expect(apex - rimHeight).toBeCloseTo(0.58 * 40, 0);
    expect(colliders.map((c) => c.id)).toEqual(["m-1"]);
    expect(mound.name).toBe("m-1");
  });

  it("makes the same lumpy boulder for the same seed, within the displacement's range", () => {
    const a = lumpySphereGeometry(432).getAttribute("position");
    const b = lumpySphereGeometry(432).getAttribute("position");
    const c = lumpySphereGeometry(7).getAttribute("position");
    expect(Array.from(a.array)).toEqual(Array.from(b.array));
    expect(Array.from(a.array)).not.toEqual(Array.from(c.array));
    for (let i = 0; i < a.count; i++) {
      const r = Math.hypot(a.getX(i), a.getY(i), a.getZ(i));
      expect(r).toBeGreaterThan(0.96 - 0.125);
      expect(r).toBeLessThan(0.96 + 0.125);
    }
  });

  it("makes the light mode's boulder with 40 % of the triangles and the same lumps", () => {
    const full = lumpySphereGeometry(432);
    const light = lumpySphereGeometry(432, true);
    const triangles = (g: BufferGeometry) => g.getIndex()!.count / 3;
    expect(triangles(light) / triangles(full)).toBeLessThan(0.45);
    // Where the two spheres share a direction (away from the poles, whose
    // lump depends on a vertex's longitude), the lumps agree.
    const byDirection = new Map<string, number>();
    const key = (x: number, y: number, z: number, r: number) => `${(x / r).toFixed(4)},${(y / r).toFixed(4)},${(z / r).toFixed(4)}`;
    const p = full.getAttribute("position");
    for (let i = 0; i < p.count; i++) {
      const r = Math.hypot(p.getX(i), p.getY(i), p.getZ(i));
      byDirection.set(key(p.getX(i), p.getY(i), p.getZ(i), r), r);
    }
    const q = light.getAttribute("position");
    let shared = 0;
    for (let i = 0; i < q.count; i++) {
      const r = Math.hypot(q.getX(i), q.getY(i), q.getZ(i));
      const there = byDirection.get(key(q.getX(i), q.getY(i), q.getZ(i), r));
      if (there === undefined || Math.abs(q.getY(i) / r) > 0.99) continue;
      shared += 1;
      expect(r).toBeCloseTo(there, 6);
    }
    expect(shared).toBeGreaterThan(20);
  });
});

describe("procedural cave, arch and ruin on the generated terrains", () => {
  beforeAll(async () => {
    await useGeneratedElevation();
  });

  it("builds no cave on the factory terrain", () => {
    const scene = new Scene();
    const colliders: Collider[] = [];
    expect(buildProceduralCave(scene, "factory", rock, colliders)).toBeNull();
    expect(colliders).toEqual([]);
    expect(scene.children).toHaveLength(0);
  });

  it("names the cave's group, shell and colliders so that a scan can replace them", () => {
    const scene = new Scene();
    const colliders: Collider[] = [];
    const group = buildProceduralCave(scene, "alpine", rock, colliders)!;
    expect(group.name).toBe("alpine-cave-procedural-formation");
    expect(group.getObjectByName("alpine-continuous-cave-shell")).toBeDefined();
    const shells = colliders.filter((c) => c.id.startsWith("alpine-continuous-cave-shell-shell-"));
    expect(shells).toHaveLength(Math.ceil(77 / 4) * 30);
    expect(colliders.filter((c) => !shells.includes(c)).map((c) => c.id).sort()).toEqual(
      ["shoulder", "talus"].flatMap((kind) => ["-1--1", "-1-1", "1--1", "1-1"].map((s) => `alpine-cave-${kind}-${s}`)).sort(),
    );
  });

  const arch = (terrain: FlightTerrainId) => terrainLandmarks(terrain).find((l) => l.kind === "naturalArch")!;

  it("gives a natural arch its procedural formation, a ruin its visual without colliders, and other landmarks nothing", () => {
    const scene = new Scene();
    const colliders: Collider[] = [];
    const landmarks = terrainLandmarks("desert");
    const spire = landmarks.find((l) => l.kind === "erodedButte")!;
    const ruin = landmarks.find((l) => l.kind === "abandonedFactory")!;
    expect(buildLandmarkVisual(scene, spire, "desert", rock, colliders, factory)).toBeNull();
    expect(buildLandmarkVisual(scene, { ...spire, kind: "cliffGap" }, "desert", rock, colliders, factory)).toBeNull();
    expect(scene.children).toHaveLength(0);
    const visual = buildLandmarkVisual(scene, ruin, "desert", rock, colliders, factory)!;
    expect(visual.name).toBe(`${ruin.id}-procedural-visual`);
    for (const part of ["window-recesses", "rusted-mullions", "rain-ledges"]) expect(visual.getObjectByName(`${ruin.id}-${part}`), part).toBeDefined();
    expect(colliders).toEqual([]);
    const a = arch("desert");
    const formation = buildLandmarkVisual(scene, a, "desert", rock, colliders, factory)!;
    expect(formation.name).toBe(`${a.id}-procedural-formation`);
    expect(colliders.filter((c) => c.id.startsWith(`${a.id}-continuous-arch-shell-shell-`))).toHaveLength(Math.ceil(23 / 4) * 30);
    expect(colliders.every((c) => c.id.startsWith(`${a.id}-`))).toBe(true);
  });

  /** Jetliner sweep along the flight line within `reach` metres of a point. */
  function sweepNear(terrain: FlightTerrainId, at: { x: number; z: number }, reach: number, colliders: Collider[], landmarks: Landmark[] = []): string | null {
    const p = nearestRoutePoint(at.x, at.z, terrain).progress;
    const span = reach / routeLength(terrain);
    let previous = null;
    for (let k = 0; k <= 200; k++) {
      const q = p - span + (2 * span * k) / 200;
      const pose = { ...routePointAt(q, terrain), heading: routeHeadingAt(q, terrain), pitch: 0, bank: 0 };
      const hit = sweepAircraftCollision(pose, terrain, landmarks, "jetliner", previous, colliders);
      if (hit) return `${q.toFixed(4)} ${hit}`;
      previous = pose;
    }
    return null;
  }

  it.each(["alpine", "desert", "coastal"] as const)("%s: the jetliner flies the flight line through the procedural cave and arch", (terrain) => {
    const scene = new Scene();
    const colliders: Collider[] = [];
    buildProceduralCave(scene, terrain, rock, colliders);
    const a = arch(terrain);
    buildLandmarkVisual(scene, a, terrain, rock, colliders, factory);
    const cave = naturalCaveFrame(terrain);
    expect(sweepNear(terrain, cave.center, cave.length / 2 + 80, colliders)).toBeNull();
    expect(sweepNear(terrain, a, a.length / 2 + 80, colliders, [a])).toBeNull();
  });
});
