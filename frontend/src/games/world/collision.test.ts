import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { aircraftCollisionSpheres } from "./aircraftBodies";
import {
  classifyAircraftCollision,
  colliderHit,
  collidersNearSegment,
  isInsideCaveWall,
  pullCameraClear,
  scanRouteClearance,
  sweepAircraftCollision,
  sweepStepCount,
  type Collider,
  type Point3,
} from "./collision";
import { setValleyFlightElevationSource } from "./elevation";
import { naturalCaveFrame, routeHeadingAt, routePointAt, type Landmark } from "./flightLine";
import { terrainHeightAt } from "./terrain";
import { installFlatElevation } from "./testing/syntheticElevation";

afterEach(() => setValleyFlightElevationSource(null));

// Flat desert far from the route (no route cell): the ground is 20.34 m.
const desertGround = 18 + 4.5 * 0.52;
const site = { x: 0, z: 2800 };
beforeEach(() => installFlatElevation({ alpine: 1000, desert: 1234.5, coastal: 100 }));

describe("colliderHit", () => {
  const sphere: Collider = { id: "s", shape: "sphere", x: 0, y: 10, z: 0, radius: 3 };
  const cylinder: Collider = { id: "c", shape: "cylinder", x: 0, y: 10, z: 0, radius: 3, height: 20 };
  // heading π/2: the half-width runs along z, the half-length along −x
  const box: Collider = { id: "b", shape: "box", x: 0, y: 10, z: 0, height: 5, heading: Math.PI / 2, halfWidth: 2, halfLength: 10 };
  const bare: Collider = { id: "d", shape: "box", x: 0, y: 0, z: 0 };
  it.each([
    ["sphere: touching is a hit", sphere, { x: 4, y: 10, z: 0 }, 1, true],
    ["sphere: just apart", sphere, { x: 4.001, y: 10, z: 0 }, 1, false],
    ["cylinder: at its side", cylinder, { x: 0, y: 20, z: 3.5 }, 0.5, true],
    ["cylinder: beside it", cylinder, { x: 0, y: 20, z: 3.6 }, 0.5, false],
    ["cylinder: touching its top", cylinder, { x: 0, y: 31, z: 0 }, 1, true],
    ["cylinder: above its top", cylinder, { x: 0, y: 31.01, z: 0 }, 1, false],
    ["cylinder: touching its base from below", cylinder, { x: 0, y: 9, z: 0 }, 1, true],
    ["box: far along its heading", box, { x: -10.5, y: 12, z: 0 }, 0.5, true],
    ["box: past its end", box, { x: -10.6, y: 12, z: 0 }, 0.5, false],
    ["box: across its width", box, { x: 0, y: 12, z: 2.5 }, 0.5, true],
    ["box: beside it", box, { x: 0, y: 12, z: 2.6 }, 0.5, false],
    ["box: on its top", box, { x: 0, y: 15.5, z: 0 }, 0.5, true],
    ["box with defaults: unit half sizes and height", bare, { x: 1.5, y: 1.5, z: 1.5 }, 0.5, true],
    ["box with defaults: outside", bare, { x: 1.6, y: 0.5, z: 0 }, 0.5, false],
    ["sphere with the default radius 1", { id: "e", shape: "sphere", x: 0, y: 0, z: 0 } as Collider, { x: 1.5, y: 0, z: 0 }, 0.5, true],
  ] as const)("%s", (_name, collider, centre, radius, hit) => {
    expect(colliderHit(centre, radius, collider)).toBe(hit);
  });
});

describe("isInsideCaveWall", () => {
  const frame = () => naturalCaveFrame("alpine");
  /** A point in the cave's own frame: along the heading, across to the right, up from the floor. */
  const local = (along: number, across: number, up: number): Point3 => {
    const f = frame();
    const s = Math.sin(f.heading);
    const c = Math.cos(f.heading);
    return { x: f.center.x + along * s + across * c, y: f.floorY + up, z: f.center.z - along * c + across * s };
  };
  it.each([
    ["the free passage", () => local(0, 0, 20), false],
    ["the passage's side, under the spring", () => local(40, -(frame().halfWidth - 4.01), 20), false],
    ["the wall at half-width − 4", () => local(0, frame().halfWidth - 3.99, 20), true],
    ["the floor band, 5 m up", () => local(0, 0, 5), true],
    ["the vault, 4 m under its crown", () => local(0, 0, frame().innerHeight - 3.99), true],
    ["just under the vault", () => local(0, 0, frame().innerHeight - 4.01), false],
    ["beyond the side rock", () => local(0, frame().halfWidth + 16.01, 20), false],
    ["above the rock", () => local(0, 0, frame().innerHeight + 18.01), false],
    ["18 m beyond a portal, in the rock", () => local(frame().length / 2 + 17.99, frame().halfWidth, 20), true],
    ["further beyond the portal", () => local(-(frame().length / 2 + 18.01), frame().halfWidth, 20), false],
  ])("%s", (_name, point, inside) => {
    expect(isInsideCaveWall(point(), "alpine")).toBe(inside);
  });

  it("never holds on factory", () => {
    const f = naturalCaveFrame("factory");
    expect(isInsideCaveWall({ x: f.center.x, y: f.floorY, z: f.center.z }, "factory")).toBe(false);
  });
});

const landmark = (kind: Landmark["kind"], extra: Partial<Landmark> = {}): Landmark => ({
  id: `test-${kind}`,
  kind,
  x: site.x,
  y: 30,
  z: site.z,
  radius: 100,
  height: 150,
  heading: 0,
  length: 68,
  ...extra,
});
/** A point beside a landmark at heading 0: `across` along +x, `along` toward −z, `d` above its base. */
const at = (across: number, along: number, d: number): Point3 => ({ x: site.x + across, y: 30 + d, z: site.z - along });

describe("classifyAircraftCollision: landmarks", () => {
  const arch = landmark("naturalArch", { openingWidth: 52, openingHeight: 100, height: 172, radius: 150 });
  const gap = landmark("cliffGap", { openingWidth: 46, height: 300, radius: 250, length: 190 });
  const spire = landmark("rockSpire");
  const butte = landmark("erodedButte");
  const factory = landmark("abandonedFactory", { height: 108 });
  // spire: R = 90, cap = 70.2; at its foot (s = 0) the scale is 1.12 · 1.1
  const foot = 1.12 * 1.1;
  const spireA = 90 * foot + 4;
  const spireB = 90 * 0.9 * foot + 4;
  const butteB = 130 * 1.18 * foot + 4;
  it.each([
    ["arch: lower opening", arch, at(0, 0, 20), 1, null],
    ["arch: a sphere across the spring line is in neither opening", arch, at(0, 0, 44), 1, "obstacle"],
    ["arch: vault", arch, at(0, 0, 60), 1, null],
    ["arch: under the crown", arch, at(0, 0, 94), 1, null],
    ["arch: into the crown", arch, at(0, 0, 96), 1, "obstacle"],
    ["arch: beside the lower opening", arch, at(47.5, 0, 20), 1, "obstacle"],
    ["arch: clear of its sides", arch, at(69, 0, 20), 1, null],
    ["arch: over its top", arch, at(0, 0, 118), 1, null],
    ["arch: past its ends", arch, at(60, 47.01, 20), 1, null],
    ["arch: at its ends", arch, at(60, 45.9, 20), 0, "obstacle"],
    ["arch with default opening (32 wide, 80 high)", landmark("naturalArch", { height: 200 }), at(30, 0, 20), 1, "obstacle"],
    ["cliff gap: in the opening", gap, at(40, 0, 20), 1, null],
    ["cliff gap: against its wall", gap, at(41.5, 0, 20), 1, "obstacle"],
    ["cliff gap: on its floor", gap, at(0, 0, 5), 1, "obstacle"],
    ["cliff gap: beyond its reach", gap, at(251, 0, 20), 1, null],
    ["cliff gap: over its rim", gap, at(100, 0, 301), 1, null],
    ["cliff gap: past its ends", gap, at(100, 101.01, 20), 1, null],
    ["spire: just inside at its foot, across", spire, at(spireA - 0.01, 0, -2.5), 0, "obstacle"],
    ["spire: just outside at its foot, across", spire, at(spireA + 0.01, 0, -2.5), 0, null],
    ["spire: just inside at its foot, along", spire, at(0, spireB - 0.01, -2.5), 0, "obstacle"],
    ["spire: half way up it tapers", spire, at(90 * 0.814 + 4 + 0.5, 0, 72.5), 0, null],
    ["spire: half way up, inside", spire, at(90 * 0.814 + 4 - 0.5, 0, 72.5), 0, "obstacle"],
    ["spire: the tip of the cap", spire, at(3.9, 0, 150 + 70.2 - 2.5), 0, "obstacle"],
    ["spire: above the cap", spire, at(0, 0, 150 + 70.2 + 4 - 2.5), 0, null],
    ["butte: wider along its heading", butte, at(0, butteB - 0.01, -2.5), 0, "obstacle"],
    ["factory: inside its reach", factory, at(103.9, 0, 50), 0, "obstacle"],
    ["factory: at its reach", factory, at(104, 0, 50), 0, null],
    ["factory: under its roof line", factory, at(0, 0, 112.9), 0, "obstacle"],
    ["factory: at its roof line", factory, at(0, 0, 113), 0, null],
  ] as const)("%s", (_name, lm, centre, radius, kind) => {
    expect(classifyAircraftCollision(centre, radius, "desert", [lm], [])).toBe(kind);
  });
});

describe("classifyAircraftCollision: order of the kinds", () => {
  const point = (y: number, x = site.x, z = site.z): Point3 => ({ x, y, z });
  const g = desertGround;
  const coastalSea = () => installFlatElevation({ coastal: -10 });
  it.each([
    ["a bottom exactly 5.5 m above the ground", () => point(g + 5.5 + 1), 1, "terrain"],
    ["just above that", () => point(g + 5.5 + 1.001), 1, null],
    ["top exactly 345 m above the ground", () => point(g + 344), 1, null],
    ["top just over 345 m", () => point(g + 344.01), 1, "ceiling"],
    ["inside the boundary", () => point(g + 50, 3164), 1, null],
    ["at the boundary", () => point(g + 50, -3164.5), 1, "boundary"],
    ["below the ground and outside the boundary: the ground first", () => point(g, 3300, 3300), 1, "terrain"],
  ] as const)("%s", (_name, centre, radius, kind) => {
    expect(classifyAircraftCollision(centre(), radius, "desert", [], [])).toBe(kind);
  });

  it("reports water over the sea and terrain over land on the coast", () => {
    coastalSea();
    expect(terrainHeightAt(site.x, site.z, "coastal")).toBeLessThan(0);
    expect(classifyAircraftCollision(point(6.5), 1, "coastal", [], [])).toBe("water");
    expect(classifyAircraftCollision(point(6.51), 1, "coastal", [], [])).toBe(null);
    installFlatElevation({ coastal: 100 });
    expect(classifyAircraftCollision(point(63 + 6.5), 1, "coastal", [], [])).toBe("terrain");
  });

  it("takes the cave before colliders, colliders before landmarks", () => {
    const f = naturalCaveFrame("desert");
    const wall = { x: f.center.x + Math.cos(f.heading) * f.halfWidth, y: f.floorY + 20, z: f.center.z + Math.sin(f.heading) * f.halfWidth };
    const box: Collider = { id: "wall-box", shape: "sphere", ...wall, radius: 5 };
    expect(classifyAircraftCollision(wall, 1, "desert", [], [box])).toBe("tunnel");
    const inside = point(g + 50);
    const block: Collider = { id: "block", shape: "sphere", ...inside, radius: 2 };
    const factory = landmark("abandonedFactory");
    expect(classifyAircraftCollision(inside, 1, "desert", [factory], [block])).toBe("obstacle");
    expect(classifyAircraftCollision(inside, 1, "desert", [factory], [])).toBe("obstacle");
    expect(classifyAircraftCollision(inside, 1, "desert", [], [])).toBe(null);
  });
});

describe("sweepAircraftCollision", () => {
  const y = desertGround + 60;
  const pose = (dz: number, extra = {}) => ({ x: site.x, y, z: site.z - 100 + dz, heading: 0, pitch: 0, bank: 0, ...extra });

  it.each([
    ["no movement", { x: 0, y: 0, z: 0 }, 1],
    ["1.35 m", { x: 1.35, y: 0, z: 0 }, 1],
    ["a little more", { x: 1.36, y: 0, z: 0 }, 2],
    ["20 m (15 steps, capped)", { x: 0, y: 20, z: 0 }, 6],
  ])("sub-steps for %s", (_name, to, steps) => {
    expect(sweepStepCount({ x: 0, y: 0, z: 0 }, to)).toBe(steps);
  });

  it("finds a thin wall between the previous and the current pose", () => {
    // a 0.2 m wall across the path, 10 m ahead of the nose at the start, 10 m behind the tail at the end
    const wall: Collider = { id: "wall", shape: "box", x: site.x, y: 0, z: site.z - 100 - 20, halfWidth: 30, halfLength: 0.1, height: 200 };
    expect(sweepAircraftCollision(pose(0), "desert", [], "twinProp", null, [wall])).toBe(null);
    expect(sweepAircraftCollision(pose(-37), "desert", [], "twinProp", null, [wall])).toBe(null);
    expect(sweepAircraftCollision(pose(-37), "desert", [], "twinProp", pose(0), [wall])).toBe("obstacle");
  });

  it("reports the first sphere's kind: the belly in the ground before the nose in a collider", () => {
    const body = aircraftCollisionSpheres(pose(0), "jetliner");
    const belly = body[1]!;
    const nose = body[3]!;
    const low = { ...pose(0), y: desertGround + 5.5 + belly.radius + (y - belly.y) - 0.01 };
    const noseBox: Collider = { id: "nose", shape: "sphere", x: nose.x, y: low.y + (nose.y - y), z: nose.z, radius: 1 };
    expect(sweepAircraftCollision(low, "desert", [], "jetliner", low, [noseBox])).toBe("terrain");
    expect(sweepAircraftCollision({ ...low, y: low.y + 0.05 }, "desert", [], "jetliner", null, [{ ...noseBox, y: noseBox.y + 0.05 }])).toBe("obstacle");
  });

  it("interpolates the angles: a roll through 90° dips a wing tip into a collider on the way", () => {
    const tipBox: Collider = { id: "tip", shape: "sphere", x: site.x + 8.5 * Math.cos(Math.PI / 4), y: y + 8.5 * Math.sin(Math.PI / 4), z: site.z - 100 - 0.58, radius: 0.2 };
    expect(sweepAircraftCollision(pose(0, { bank: Math.PI / 2 }), "desert", [], "twinProp", pose(0), [tipBox])).toBe(null);
    const moving = pose(8, { bank: Math.PI / 2 });
    const shifted = { ...tipBox, z: tipBox.z + 4 };
    expect(sweepAircraftCollision(moving, "desert", [], "twinProp", pose(0), [shifted])).toBe("obstacle");
  });

  it("with many colliders about, hits exactly when one of them alone is hit", () => {
    // A lattice of small boxes and spheres round the path; some poses brush them, some pass between.
    const field: Collider[] = [];
    for (let i = -6; i <= 6; i++)
      for (let j = -6; j <= 6; j++)
        field.push(
          (i + j) % 2 === 0
            ? { id: `b${i},${j}`, shape: "box", x: site.x + i * 7, y: y - 12 + ((i * 5 + j * 3) % 7) * 3, z: site.z - 100 + j * 7, halfWidth: 1, halfLength: 2, height: 3, heading: 0.3 * i }
            : { id: `s${i},${j}`, shape: "sphere", x: site.x + i * 7, y: y + ((i * 3 - j * 5) % 9) * 2, z: site.z - 100 + j * 7, radius: 1.2 },
        );
    let hits = 0;
    for (let k = 0; k < 40; k++) {
      const at = { ...pose(k * 0.9 - 18), x: site.x + ((k * 13) % 11) - 5, y: y + ((k * 7) % 9) - 4, heading: 0.05 * k };
      const before = { ...at, z: at.z + 1.6, heading: at.heading - 0.02 };
      const alone = field.some((c) => sweepAircraftCollision(at, "desert", [], "fighter", before, [c]) !== null);
      expect(sweepAircraftCollision(at, "desert", [], "fighter", before, field) !== null, `pose ${k}`).toBe(alone);
      if (alone) hits++;
    }
    expect(hits).toBeGreaterThan(3);
    expect(hits).toBeLessThan(37);
  });

  it("tests the bare point without an aircraft", () => {
    const near: Collider = { id: "near", shape: "sphere", x: site.x + 1, y, z: site.z - 100, radius: 1 };
    expect(sweepAircraftCollision(pose(0), "desert", [], null, null, [near])).toBe("obstacle");
    expect(sweepAircraftCollision(pose(0), "desert", [], null, null, [{ ...near, x: site.x + 1.01 }])).toBe(null);
  });
});

describe("scanRouteClearance", () => {
  it("is clear over flat ground and reports the colliders across the line, by their first touch", () => {
    installFlatElevation({ desert: 1500 });
    expect(scanRouteClearance("desert", [], "jetliner", 120)).toEqual([]);
    const p = routePointAt(0.5, "desert");
    const h = routeHeadingAt(0.5, "desert");
    const block: Collider = { id: "block-collision", shape: "box", x: p.x, y: p.y - 5, z: p.z, heading: h, halfWidth: 30, halfLength: 2, height: 10 };
    // listed first, but touched only by the right wing tip, later in body order than the fuselage
    const tip = { x: p.x + Math.cos(h) * 9.9, z: p.z + Math.sin(h) * 9.9 };
    const pillar: Collider = { id: "pillar", shape: "cylinder", ...tip, y: p.y - 50, radius: 0.5, height: 100 };
    const hits = scanRouteClearance("desert", [pillar, block], "jetliner", 120);
    // the next sample sweeps from this pose, so it hits as well, though its own pose touches nothing
    expect(hits).toEqual([
      { progress: 0.5, collision: "obstacle", colliderId: "block-collision" },
      { progress: 61 / 120, collision: "obstacle" },
    ]);
  });

  it("passes no landmarks: an arch across the line is never reported", () => {
    installFlatElevation({ desert: 1500 });
    expect(scanRouteClearance("desert", [], "twinProp", 90).every((hit) => hit.collision !== "obstacle")).toBe(true);
  });
});

describe("pullCameraClear", () => {
  const focus = { x: site.x, y: desertGround + 40, z: site.z };
  const desired = { x: site.x, y: desertGround + 40, z: site.z + 180 };
  const probe = (s: number) => ({ x: site.x, y: desertGround + 40, z: site.z + (180 * s) / 18 });

  it("keeps the desired eye when the way is clear", () => {
    expect(pullCameraClear(focus, desired, "desert")).toEqual(desired);
  });

  it.each([
    ["at the first probe: 14 % of the way", 2, 0.14],
    ["at the tenth probe: two steps back", 10, 8 / 18],
    ["at the fourth probe: never closer than 14 %", 4, 0.14],
    ["at the fifth probe", 5, 3 / 18],
  ])("stops before a collider %s", (_name, s, keep) => {
    const block: Collider = { id: "b", shape: "sphere", ...probe(s), radius: 0.5 };
    const eye = pullCameraClear(focus, desired, "desert", 6, [block]);
    expect(eye.z).toBeCloseTo(site.z + 180 * keep, 9);
  });

  it("probes colliders with radius max(2.5, 0.45 · clearance)", () => {
    const beside: Collider = { id: "b", shape: "sphere", ...probe(9), x: site.x + 5.9, radius: 1 };
    expect(pullCameraClear(focus, desired, "desert", 6, [beside]).z).toBe(desired.z);
    expect(pullCameraClear(focus, desired, "desert", 11, [beside]).z).toBeCloseTo(site.z + 70, 9);
  });

  it("stops before a landmark obstacle but ignores the ceiling", () => {
    const factory = landmark("abandonedFactory", { y: desertGround, z: site.z + 150, radius: 10 });
    expect(pullCameraClear(focus, desired, "desert", 6, [], [factory]).z).toBeCloseTo(site.z + 120, 9);
    const high = { ...desired, y: desertGround + 600 };
    expect(pullCameraClear(focus, high, "desert")).toEqual(high);
  });

  it("stops where the line dips within the clearance of the ground and never ends below it", () => {
    const down = { x: site.x, y: desertGround - 40, z: site.z + 180 };
    const eye = pullCameraClear(focus, down, "desert", 6);
    // the probe at s/18 is at 40 − 80·s/18 m; the first within 6 m of the ground is s = 8
    expect(eye.z).toBeCloseTo(site.z + 60, 9);
    const blocked: Collider = { id: "b", shape: "sphere", ...probe(2), radius: 0.5 };
    const low = pullCameraClear({ ...focus, y: desertGround + 1 }, { ...desired, y: desertGround + 1 }, "desert", 6, [blocked]);
    expect(low.y).toBeCloseTo(desertGround + 6, 9);
  });
});

describe("collidersNearSegment", () => {
  const colliders: Collider[] = [
    { id: "a", shape: "sphere", x: 0, y: 0, z: 0, radius: 5 },
    { id: "wide", shape: "box", x: 500, y: 0, z: 0, halfWidth: 300, halfLength: 300 },
    { id: "far", shape: "cylinder", x: 2000, y: 0, z: 2000, radius: 10 },
    { id: "near-end", shape: "sphere", x: 150, y: 0, z: 20 },
  ];

  it("returns the colliders of the cells the widened segment box meets, in list order, once each", () => {
    expect(collidersNearSegment(colliders, { x: -10, z: 0 }, { x: 10, z: 0 }).map((k) => k.id)).toEqual(["a", "wide"]);
    expect(collidersNearSegment(colliders, { x: 10, z: 0 }, { x: 140, z: 0 }).map((k) => k.id)).toEqual(["a", "wide", "near-end"]);
    expect(collidersNearSegment(colliders, { x: 2000, z: 2000 }, { x: 2000, z: 2000 }).map((k) => k.id)).toEqual(["far"]);
    expect(collidersNearSegment(colliders, { x: -1000, z: -1000 }, { x: -1000, z: -1000 })).toEqual([]);
  });

  it("rebuilds its grid when the list has grown", () => {
    const list = [...colliders];
    expect(collidersNearSegment(list, { x: -1000, z: -1000 }, { x: -1000, z: -1000 })).toEqual([]);
    list.push({ id: "new", shape: "sphere", x: -1000, y: 0, z: -1000 });
    expect(collidersNearSegment(list, { x: -1000, z: -1000 }, { x: -1000, z: -1000 }).map((k) => k.id)).toEqual(["new"]);
  });
});
