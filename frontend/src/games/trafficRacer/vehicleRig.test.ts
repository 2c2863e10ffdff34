import { BoxGeometry, CylinderGeometry, Group, Matrix4, Mesh, MeshPhysicalMaterial, MeshStandardMaterial, Vector3, type BufferGeometry } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { describe, expect, it } from "vitest";
import {
  applyMotorcycleFinishes,
  applyTrueBlackFinish,
  batchRigidMeshes,
  collectBodyParts,
  ensureBoxProjectedUv,
  fitModelToLength,
  hideStands,
  islandGeometry,
  meshIslands,
  rigMotorcycleWheels,
  rigTrafficWheels,
  visibleMeshBounds,
  visualLean,
} from "./vehicleRig";

/** A tyre about the x axis: radius r, width w, centred at (x, y, z). */
const tyre = (r: number, w: number, x: number, y: number, z: number) => new CylinderGeometry(r, r, w, 16).rotateZ(Math.PI / 2).translate(x, y, z);
const box = (sx: number, sy: number, sz: number, x: number, y: number, z: number) => new BoxGeometry(sx, sy, sz).translate(x, y, z);
const mat = (name: string) => new MeshStandardMaterial({ name });
const mesh = (name: string, g: BufferGeometry, m = mat(name)) => Object.assign(new Mesh(g, m), { name });

/** A street naked with separate meshes per part: front wheel at z -0.7, rear at +0.7. */
function nakedFixture() {
  const body = new Group();
  body.name = "body";
  body.add(
    mesh("front_tire_surface_Tires_0", tyre(0.3, 0.12, 0, 0.3, -0.7)),
    mesh("rear_tire_surface_Tires_0", tyre(0.31, 0.16, 0, 0.31, 0.7)),
    mesh("front_rim", tyre(0.2, 0.08, 0, 0.3, -0.7)),
    mesh("rear_wheel_geometry", tyre(0.2, 0.1, 0, 0.31, 0.7)),
    mesh("fork_left", box(0.04, 0.5, 0.04, -0.08, 0.62, -0.62)),
    mesh("handlebar", box(0.6, 0.03, 0.03, 0, 1.0, -0.4)),
    mesh("frame", box(0.2, 0.3, 0.9, 0, 0.6, 0), mat("frame_paint")),
    mesh("engine", box(0.25, 0.25, 0.3, 0, 0.45, 0.05), mat("frame_paint")),
    mesh("side_stand", box(0.02, 0.3, 0.02, -0.15, 0.15, 0.1)),
  );
  const vehicle = new Group();
  vehicle.add(body);
  return { vehicle, body };
}

describe("measuring and fitting", () => {
  it("fits by the visible meshes only, centred and standing on y = 0", () => {
    const { body } = nakedFixture();
    body.add(mesh("stand_far", box(0.1, 0.1, 0.1, 0, 0, 5)));
    body.getObjectByName("stand_far")!.visible = false;
    fitModelToLength(body, 2.1);
    const fitted = visibleMeshBounds(body);
    expect(body.scale.x).toBeCloseTo(2.1 / (1.4 + 0.61), 6);
    expect(fitted.max.z - fitted.min.z).toBeCloseTo(2.1, 6);
    expect(fitted.min.y).toBeCloseTo(0, 6);
    expect(fitted.getCenter(new Vector3()).z).toBeCloseTo(0, 6);
  });

  it("hides stands by name", () => {
    const { body } = nakedFixture();
    hideStands(body);
    expect(body.getObjectByName("side_stand")!.visible).toBe(false);
    expect(body.getObjectByName("frame")!.visible).toBe(true);
  });
});

describe("finishes", () => {
  it("finishes tyres, seats and trim by name, and the grand tourer's paint", () => {
    const root = new Group();
    const cases: [string, string, string | undefined][] = [
      ["rear_tire", "rubber_mat", "rubber"],
      ["seat", "seat_vinyl", "seat"],
      ["seat", "leather_brown", undefined],
      ["cowl", "glossy_black", "paint"],
      ["tank", "streetglide", "paint"],
    ];
    for (const [m, n] of cases) root.add(mesh(m, box(1, 1, 1, 0, 0, 0), new MeshPhysicalMaterial({ name: n })));
    applyMotorcycleFinishes(root, "grandTourer");
    const got = root.children.map((c) => ((c as Mesh).material as MeshStandardMaterial).userData.trafficRacerTrueBlackFinish);
    expect(got).toEqual(cases.map((c) => c[2]));
    const physical = (root.children[0] as Mesh).material as MeshPhysicalMaterial;
    expect(physical.color.getHex()).toBe(0x030405);
    expect(physical.specularColor.getHex()).toBe(0xffffff);
    const other = new Group();
    other.add(mesh("cowl", box(1, 1, 1, 0, 0, 0), mat("glossy_black")), mesh("tank", box(1, 1, 1, 0, 0, 0), mat("streetglide")));
    applyMotorcycleFinishes(other, "roadRacer");
    expect(other.children.map((c) => ((c as Mesh).material as MeshStandardMaterial).userData.trafficRacerTrueBlackFinish)).toEqual(["trim", undefined]);
  });

  it("hides the supersport's alpha meshes", () => {
    const root = new Group();
    root.add(mesh("Object_77", box(1, 1, 1, 0, 0, 0), mat("alpha_decal")));
    applyMotorcycleFinishes(root, "supersport");
    expect(root.children[0].visible).toBe(false);
    expect(applyTrueBlackFinish(mat("x"), "paint").roughness).toBe(0.12);
  });

  it("box-projects uvs by the dominant normal", () => {
    const g = box(2, 1, 4, 1, 0.5, 2);
    g.deleteAttribute("uv");
    const m = mesh("p", g);
    ensureBoxProjectedUv(m);
    const uv = m.geometry.getAttribute("uv");
    expect(uv).toBeDefined();
    expect(m.geometry).not.toBe(g);
    expect(m.geometry.userData.trafficRacerDisposable).toBe(true);
    for (let i = 0; i < uv.count; i++) {
      expect(uv.getX(i)).toBeGreaterThanOrEqual(0);
      expect(uv.getX(i)).toBeLessThanOrEqual(1);
    }
  });
});

describe("islands", () => {
  it("splits a merged mesh into its connected parts and keeps the rest in place", () => {
    const merged = mergeGeometries([tyre(0.3, 0.1, 0, 0.3, -0.6), box(0.1, 0.1, 0.1, 0, 1, 0), tyre(0.3, 0.1, 0, 0.3, 0.6)])!;
    const m = mesh("m", merged);
    const islands = meshIslands(m, new Matrix4());
    expect(islands).toHaveLength(3);
    expect(islands[1].center.toArray().map((v) => +v.toFixed(6))).toEqual([0, 1, 0]);
    const geometry = islandGeometry(merged, islands[0].offsets);
    expect(geometry.index!.count).toBe(islands[0].offsets.length * 3);
    expect(geometry.getAttribute("position")).toBe(merged.getAttribute("position"));
  });

  it("refuses a body that is not in its vehicle group", () => {
    expect(() => collectBodyParts(new Group())).toThrow("车辆 body 必须先加入玩家或交通车辆 group，再创建轮轴。");
  });
});

describe("motorcycle rig", () => {
  it("finds both wheels and the steering parts of a separate-mesh model", () => {
    const { vehicle, body } = nakedFixture();
    const rig = rigMotorcycleWheels(body, "streetNaked");
    expect(rig.wheels.map((w) => w.name)).toEqual(["traffic-racer-streetNaked-front-wheel", "traffic-racer-streetNaked-rear-wheel"]);
    const [front, rear] = rig.wheels;
    expect(front.userData.wheelRadius).toBeCloseTo(0.3, 3);
    expect(rear.userData.wheelRadius).toBeCloseTo(0.31, 3);
    expect(rig.wheelGroundY).toBeCloseTo(0, 3);
    const steering = rig.frontSteering!;
    expect(steering.name).toBe("traffic-racer-streetNaked-front-steering");
    expect(front.parent).toBe(steering);
    const under = (g: Group) => g.children.map((c) => c.name).sort();
    expect(under(front)).toEqual(expect.arrayContaining(["front_rim-rig-traffic-racer-streetNaked-front-wheel", "front_tire_surface_Tires_0-rig-traffic-racer-streetNaked-front-wheel"]));
    expect(under(steering)).toEqual(expect.arrayContaining(["fork_left-rig-traffic-racer-streetNaked-front-steering", "handlebar-rig-traffic-racer-streetNaked-front-steering"]));
    // Fully assigned meshes leave the body; the frame stays.
    expect(body.getObjectByName("handlebar")).toBeUndefined();
    expect(body.getObjectByName("frame")).toBeDefined();
    // Steering head: wheelbase 1.4 x (0.48 up, 0.22 back) from the front centre.
    expect(rig.steeringPivot!.y).toBeCloseTo(0.3 + 1.4 * 0.48, 3);
    expect(rig.steeringPivot!.z).toBeCloseTo(-0.7 + 1.4 * 0.22, 3);
    expect(rig.steeringAxis!.length()).toBeCloseTo(1, 9);
    expect(vehicle.children).toContain(steering);
  });

  it("skips a second candidate inside the first tyre and takes the next one further away", () => {
    const body = new Group();
    // Largest tyre first; a second 'tyre' shell inside the same wheel; the real rear tyre last.
    body.add(
      mesh("front_tire_surface_Tires_0", mergeGeometries([tyre(0.32, 0.12, 0, 0.32, -0.7), tyre(0.29, 0.1, 0, 0.32, -0.72)])!),
      mesh("rear_tire_surface_Tires_0", tyre(0.28, 0.14, 0, 0.28, 0.7)),
    );
    new Group().add(body);
    const rig = rigMotorcycleWheels(body, "streetNaked");
    expect(rig.wheels).toHaveLength(2);
    expect(rig.wheels[1].position.z).toBeCloseTo(0.7, 6);
  });

  it("gives the empty rig to a model with one tyre", () => {
    const body = new Group();
    body.add(mesh("front_tire_surface_Tires_0", tyre(0.3, 0.12, 0, 0.3, -0.7)));
    new Group().add(body);
    expect(rigMotorcycleWheels(body, "streetNaked")).toEqual({ wheels: [], wheelGroundY: 0 });
  });

  it("splits the retro classic's one welded mesh into wheels, steering and body", () => {
    // Wheels r 0.33 at z -0.72 / +0.72 (wheelbase 1.44), a headlamp bracket up at the bars, and the tank.
    const merged = mergeGeometries([
      tyre(0.33, 0.12, 0, 0.33, -0.72),
      tyre(0.33, 0.14, 0, 0.33, 0.72),
      box(0.1, 0.08, 0.1, 0, 0.33 + 1.44 * 0.55, -0.72 + 1.44 * 0.15),
      box(0.3, 0.25, 0.5, 0, 0.85, 0),
    ])!;
    const body = new Group();
    body.add(mesh("Cube042_Material008_0", merged));
    const vehicle = new Group();
    vehicle.add(body);
    const rig = rigMotorcycleWheels(body, "retroClassic");
    expect(rig.wheels).toHaveLength(2);
    const inSteering = rig.frontSteering!.children.filter((c) => (c as Mesh).isMesh);
    expect(inSteering).toHaveLength(1);
    expect((body.getObjectByName("Cube042_Material008_0") as Mesh).geometry.index!.count).toBe(36);
  });
});

describe("traffic wheels", () => {
  it("takes four separate tyres and gives a truck the empty rig", () => {
    const body = new Group();
    for (const [x, z] of [[-0.8, -1.4], [0.8, -1.4], [-0.8, 1.4], [0.8, 1.4]]) body.add(mesh("wheels_solar_tier_0", tyre(0.33, 0.22, x, 0.33, z)));
    new Group().add(body);
    const rig = rigTrafficWheels(body, "sedan");
    expect(rig.wheels.map((w) => w.name)).toEqual([0, 1, 2, 3].map((n) => `traffic-racer-sedan-wheel-${n}`));
    expect(rigTrafficWheels(body, "truck")).toEqual({ wheels: [], wheelGroundY: 0 });
  });
});

describe("batching", () => {
  it("merges equal opaque materials, keeps marked and wheel meshes apart", () => {
    const root = new Group();
    const shared = mat("steel");
    const a = mesh("a", box(1, 1, 1, 0, 0, 0), shared);
    const b = mesh("b", box(1, 1, 1, 2, 0, 0), shared);
    const c = mesh("c", box(1, 1, 1, 4, 0, 0), shared);
    c.userData.trafficRacerKeepSeparate = true;
    const wheel = new Group();
    wheel.userData.wheelRadius = 0.3;
    wheel.add(mesh("w1", box(1, 1, 1, 0, 0, 0), shared), mesh("w2", box(1, 1, 1, 0, 1, 0), shared));
    root.add(a, b, c, wheel);
    expect(batchRigidMeshes(root)).toBe(1);
    const batch = root.getObjectByName("traffic-racer-rigid-batch-steel-0") as Mesh;
    expect(batch.geometry.getAttribute("position").count).toBe(72);
    expect(root.getObjectByName("a")).toBeUndefined();
    expect(root.getObjectByName("c")).toBeDefined();
    expect(wheel.children).toHaveLength(2);
    // Called on the wheel group itself, its meshes merge.
    expect(batchRigidMeshes(wheel)).toBe(1);
  });
});

describe("visual lean", () => {
  it.each([
    ["standstill uses 12 m/s", 3, 0, Math.atan2(3, 12)],
    ["at speed", 3, 30, Math.atan2(3, 30)],
    ["not finite", Number.NaN, Number.NaN, 0],
  ])("%s", (_, v, s, a) => {
    const r = visualLean(v, s, "roadRacer");
    expect(r.lean).toBeCloseTo(-Math.min(0.24, 1.65 * a), 9);
    expect(r.yaw).toBeCloseTo(-Math.min(0.14, a), 9);
    expect(r.steering).toBeCloseTo(-Math.min(0.2, a * (s < 12 || !Number.isFinite(s) ? 1.25 : 0.44)), 9);
  });
  it("scales the lean of the grand tourer and the retro classic", () => {
    expect(visualLean(8, 0, "grandTourer").lean).toBeCloseTo(-0.24 * 0.66, 9);
    expect(visualLean(-8, 0, "retroClassic").lean).toBeCloseTo(0.24 * 0.8, 9);
  });
});

