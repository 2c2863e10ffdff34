import { describe, expect, it } from "vitest";
import {
  depthRollingLevels,
  depthRollingTrack,
  depthRollingSolidContact,
  type DepthRollingLedge,
  type DepthRollingLevel,
  type DepthRollingPendulum,
} from "./rules";
import {
  depthRollingAuraKind,
  depthRollingCameraEase,
  depthRollingChequerColor,
  depthRollingClipDecal,
  depthRollingContactShadow,
  depthRollingFollowCamera,
  depthRollingHash,
  depthRollingIdNumber,
  depthRollingLedgeShadeBands,
  depthRollingNearFade,
  depthRollingPendulumDangerOutline,
  depthRollingRockPlacements,
  depthRollingRockVertex,
  depthRollingSurfacePixel,
} from "./sceneMath";

const levels = depthRollingLevels();

describe("hash and rocks", () => {
  it.each([
    [0, 0, 0],
    [1, 2, 3],
    [5, 1, 33],
  ])("hash(%f, %f, %f) is fract(sin(…) × 43758.5453)", (a, b, c) => {
    const s = Math.sin(12.9898 * a + 78.233 * b + 37.719 * c) * 43758.5453;
    expect(depthRollingHash(a, b, c)).toBeCloseTo(s - Math.floor(s), 12);
    expect(depthRollingHash(a, b, c)).toBeGreaterThanOrEqual(0);
    expect(depthRollingHash(a, b, c)).toBeLessThan(1);
  });

  it("places 22 rocks on alternating sides, every fourth one large", () => {
    const rocks = depthRollingRockPlacements(levels[0]!);
    expect(rocks).toHaveLength(22);
    expect(rocks.map((rock) => rock.side).slice(0, 4)).toEqual([-1, 1, -1, 1]);
    expect(rocks.filter((rock) => rock.large)).toHaveLength(6);
    const third = rocks[3]!;
    expect(third.position[2]).toBeCloseTo((3 / 22) * 630 - 120, 9);
    expect(third.distance).toBeCloseTo(78 + 96 * depthRollingHash(3, 1, 33), 12);
    expect(third.scale[0]).toBeCloseTo(12 + 26 * depthRollingHash(3, 1, 41), 12);
    expect(rocks.every((rock) => rock.distance >= 78 && rock.distance < 174)).toBe(true);
  });

  it("narrows the rock towards its apex and keeps the apex height", () => {
    const foot = depthRollingRockVertex(1, -0.5, 0, 3, 101);
    const middle = depthRollingRockVertex(1, 0, 0, 3, 101);
    const apex = depthRollingRockVertex(0.015, 0.5, 0, 4, 101);
    expect(Math.hypot(foot[0], foot[2])).toBeGreaterThan(Math.hypot(middle[0], middle[2]));
    expect(apex[1]).toBe(0.5);
    expect(Math.hypot(apex[0], apex[2])).toBeLessThan(0.01);
    expect(Math.abs(foot[1] + 0.5)).toBeLessThanOrEqual(0.0175);
  });
});

describe("hammer danger outline", () => {
  const hammer = levels[2]!.obstacles[0] as DepthRollingPendulum;
  const outline = depthRollingPendulumDangerOutline(hammer);

  it("spans the swing across the track and is symmetric about the pivot's z", () => {
    const xs = outline.map((p) => p[0]);
    const reach = Math.sin(hammer.swingAngle) * hammer.length + 0.29 * hammer.headRadius + 1.25 + 0.72 * hammer.headRadius;
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(hammer.x - reach - 1e-9);
    expect(Math.max(...xs)).toBeLessThanOrEqual(hammer.x + reach + 1e-9);
    const half = outline.length / 2;
    for (let i = 0; i < half; i += 1) {
      expect(outline[i]![1] + outline[outline.length - 1 - i]![1]).toBeCloseTo(2 * hammer.z, 9);
    }
  });

  it("marks where a resting ball is touched at some moment of the swing", () => {
    // The deepest point lies on the centre line, where the head passes lowest.
    const centre = outline.filter((p) => Math.abs(p[0] - hammer.x) < 0.1);
    expect(centre.length).toBeGreaterThan(0);
    const depth = Math.max(...centre.map((p) => Math.abs(p[1] - hammer.z)));
    const inside = { x: hammer.x, y: 5.25, z: hammer.z + depth - 0.05 };
    const touched = Array.from({ length: 200 }, (_, k) => depthRollingSolidContact(levels[2]!, inside, (k * 10) / hammer.frequency)).some(Boolean);
    expect(touched).toBe(true);
  });
});

describe("decal clipping", () => {
  const deck = { centerX: 0, width: 10, startZ: 0, endZ: 20 };
  it.each([
    ["inside stays whole", [[-1, 1], [1, 1], [1, 3], [-1, 3]], [[-1, 1], [1, 1], [1, 3], [-1, 3]]],
    ["clipped at the inset edge", [[-8, 1], [8, 1], [8, 3], [-8, 3]], [[-4.9, 1], [4.9, 1], [4.9, 3], [-4.9, 3]]],
    ["cut at the stretch end", [[-1, 18], [1, 18], [1, 24], [-1, 24]], [[-1, 18], [1, 18], [1, 20], [-1, 20]]],
    ["outside vanishes", [[6, 1], [8, 1], [8, 3]], []],
  ] as const)("%s", (_name, polygon, expected) => {
    const clipped = depthRollingClipDecal(polygon as unknown as [number, number][], deck);
    const set = (points: readonly (readonly number[])[]) => points.map((p) => `${p[0]!.toFixed(6)},${p[1]!.toFixed(6)}`).sort();
    expect(set(clipped)).toEqual(set(expected as unknown as number[][]));
  });
});

describe("texture pixels", () => {
  it("follows the colour and surface formulas, clamped", () => {
    const a = 40;
    const r = 70;
    const u = depthRollingHash(a, r, 461) - 0.5;
    const v = depthRollingHash(1, 2, 472) - 0.5;
    const w = 0.5 + 0.5 * Math.sin(0.015 * a + 2.4 * Math.sin(0.008 * r + 461));
    const streak = w > 0.992 ? -30 : 0;
    const p = 19 * u + 24 * v + streak;
    const pixel = depthRollingSurfacePixel(a, r, [255, 193, 38], 461, false);
    expect(pixel.color[0]).toBe(Math.min(255, 255 + p));
    expect(pixel.color[1]).toBeCloseTo(193 + p, 9);
    expect(pixel.color[2]).toBeCloseTo(38 + 0.92 * p, 9);
    expect(pixel.surface).toBeCloseTo(Math.min(245, Math.max(18, 155 + 76 * u + 35 * v - streak)), 9);
    const smooth = depthRollingSurfacePixel(a, r, [8, 47, 61], 807, true);
    expect(smooth.surface).toBeGreaterThanOrEqual(92);
    expect(smooth.surface).toBeLessThanOrEqual(218);
    expect(depthRollingChequerColor(0, 0)).toBe("#111416");
    expect(depthRollingChequerColor(1, 0)).toBe("#f2f1e9");
  });
});

describe("camera, shadow and fades", () => {
  it.each([
    [{ x: 1, y: 5.25, z: 100 }, { position: [1, 12.45, 84.2], lookAt: [1, 5.9, 108.5] }],
    [{ x: 0, y: -3, z: 10 }, { position: [0, 5.8, -5.8], lookAt: [0, -2.35, 18.5] }],
  ])("follows the ball %j", (ball, expected) => {
    const pose = depthRollingFollowCamera(ball);
    pose.position.forEach((value, i) => expect(value).toBeCloseTo(expected.position[i]!, 9));
    pose.lookAt.forEach((value, i) => expect(value).toBeCloseTo(expected.lookAt[i]!, 9));
  });

  it("draws the contact shadow below 4.2 m only outside recovery, fades near items, eases the frozen camera", () => {
    expect(depthRollingContactShadow(5.25, 5.25, false)).toEqual({ scale: 1, opacity: 0.44 });
    expect(depthRollingContactShadow(7.35, 5.25, false)!.opacity).toBeCloseTo(0.22, 9);
    expect(depthRollingContactShadow(9.5, 5.25, false)).toBeNull();
    expect(depthRollingContactShadow(5.25, null, false)).toBeNull();
    expect(depthRollingContactShadow(5.25, 5.25, true)).toBeNull();
    expect([-5, 2, 9, 16, 40].map(depthRollingNearFade)).toEqual([0, 0, 0.5, 1, 1]);
    expect(depthRollingCameraEase(0)).toBe(0);
    expect(depthRollingCameraEase(1)).toBeCloseTo(1 - Math.exp(-2.7), 12);
  });

  it("reads coin spin offsets and picks the aura colour", () => {
    expect(depthRollingIdNumber("l1-center-7")).toBe(7);
    expect(depthRollingIdNumber("l5-finish")).toBe(0);
    expect(depthRollingAuraKind(new Set(["magnet", "shield"]))).toBe("shield");
    expect(depthRollingAuraKind(["airStabilizer", "slowTime"])).toBe("slowTime");
    expect(depthRollingAuraKind([])).toBeNull();
  });
});

describe("ledge shade bands", () => {
  // A 20 m ledge in the middle of a wide deck (both sides on the deck), ramps of 5 m.
  const ledge: DepthRollingLedge = { id: "t", startZ: 10, endZ: 30, centerX: 0, width: 2.6, height: 2.7, rampLength: 5 };
  const wide = { ...levels[0]!, tracks: [depthRollingTrack("t-deck", 0, 60, 12)], elevatedLedges: [ledge] } as DepthRollingLevel;
  /** The four columns (x, alpha) of one side at row j. */
  const row = (bands: ReturnType<typeof depthRollingLedgeShadeBands>, side: 0 | 1, j: number, steps: number) =>
    Array.from({ length: 4 }, (_, k) => {
      const v = (side * (steps + 1) + j) * 4 + k;
      return [Number(bands.positions[3 * v]!.toFixed(4)), Number(bands.alphas[v]!.toFixed(4)), bands.positions[3 * v + 1], bands.positions[3 * v + 2]];
    });

  it.each([
    // z, g: at the ends the band closes, one ramp in it is full, in between it grows linearly.
    ["start", 0, 0],
    ["2 m in", 1, 0.4],
    ["4 m in", 2, 0.8],
    ["6 m in (past the ramp)", 3, 1],
    ["middle", 5, 1],
    ["end", 10, 0],
  ])("%s: the band is 1.1·g wide with alphas 0.5, 0.28, 0.08, 0 × g", (_name, j, g) => {
    const bands = depthRollingLedgeShadeBands(wide, ledge);
    const z = 10 + 2 * j;
    const round = (value: number) => Number(value.toFixed(4));
    expect(row(bands, 1, j, 10)).toEqual([0, 0.18, 0.55, 1].map((o, k) => [round(1.3 + 1.1 * o * g), round([0.5, 0.28, 0.08, 0][k]! * g), 4.024, z]));
    expect(row(bands, 0, j, 10)).toEqual([0, 0.18, 0.55, 1].map((o, k) => [round(-1.3 - 1.1 * o * g), round([0.5, 0.28, 0.08, 0][k]! * g), 4.024, z]));
  });

  it("has ceil(length/2) steps of three quads per side, all facing up", () => {
    const bands = depthRollingLedgeShadeBands(wide, ledge);
    expect(bands.alphas).toHaveLength(2 * 11 * 4);
    expect(bands.indices).toHaveLength(2 * 10 * 3 * 6);
    const p = (i: number) => bands.positions.slice(3 * i, 3 * i + 3);
    for (let t = 0; t < bands.indices.length; t += 3) {
      const [a, b, c] = [p(bands.indices[t]!), p(bands.indices[t + 1]!), p(bands.indices[t + 2]!)];
      const upward = (b[2]! - a[2]!) * (c[0]! - a[0]!) - (b[0]! - a[0]!) * (c[2]! - a[2]!);
      expect(upward).toBeGreaterThanOrEqual(0);
    }
  });

  it("keeps the band on the deck: a ledge flush with the deck's edge shades only inwards", () => {
    const level = levels[2]!;
    const flush = level.elevatedLedges[0]!;
    const bands = depthRollingLedgeShadeBands(level, flush);
    const steps = Math.ceil((flush.endZ - flush.startZ) / 2);
    const middle = Math.floor(steps / 2);
    const outerSide = flush.centerX > 0 ? 1 : 0;
    const xs = (side: 0 | 1) => row(bands, side, middle, steps).map(([x]) => x);
    const outer = xs(outerSide as 0 | 1);
    expect(new Set(outer).size).toBe(1);
    const inner = xs((1 - outerSide) as 0 | 1);
    expect(Math.abs(inner[3]! - inner[0]!)).toBeCloseTo(1.1, 3);
  });
});
