import { describe, expect, it } from "vitest";
import {
  depthRollingBouncePadAt,
  depthRollingContinuousSurfaceContact,
  depthRollingCrossesSurface,
  depthRollingIsPerfectTakeoff,
  depthRollingLedgeHeightAt,
  depthRollingLevels,
  depthRollingSupportAt,
  depthRollingTrackProfileAt,
} from "./rules";

const [l1, , l3, l4] = depthRollingLevels() as [
  ReturnType<typeof depthRollingLevels>[number],
  ReturnType<typeof depthRollingLevels>[number],
  ReturnType<typeof depthRollingLevels>[number],
  ReturnType<typeof depthRollingLevels>[number],
];

describe("track profile", () => {
  // l1-wide: centre 0, width 29.25; l1-narrow: centre 0, width 18.525; l1-extension: centre 1.3, width 15.99.
  it.each([
    ["inside a segment", l1, 50, { centerX: 0, width: 29.25 }],
    ["3 m before a seam", l1, 109, { centerX: 0, width: 29.25 }],
    ["on the seam: the mean", l1, 112, { centerX: 0, width: (29.25 + 18.525) / 2 }],
    ["3 m after a seam", l1, 115, { centerX: 0, width: 18.525 }],
    ["on a shifting seam", l1, 226, { centerX: 0.65, width: (18.525 + 15.99) / 2 }],
    ["1.5 m into a shifting seam", l1, 224.5, { centerX: 0.325, width: 18.525 + (15.99 - 18.525) / 4 }],
    ["the first segment's start", l1, -8, { centerX: 0, width: 29.25 }],
    ["the edge of a gap (no seam blend)", l4, 76, { centerX: 0, width: 19.5 }],
    ["across a gap", l4, 80, null],
    ["before the course", l1, -8.01, null],
    ["after the last segment", l1, 338.5, null],
  ])("%s", (_name, level, z, expected) => {
    const profile = depthRollingTrackProfileAt(level, z);
    if (expected === null) expect(profile).toBeNull();
    else {
      expect(profile!.centerX).toBeCloseTo(expected.centerX, 9);
      expect(profile!.width).toBeCloseTo(expected.width, 9);
    }
  });
});

describe("support", () => {
  const ledge = l3.elevatedLedges[0]!; // 330→420, centre 6.7075

  it.each([
    ["deck centre", l1, 0, 50, 0, { id: "l1-wide", kind: "track", ballY: 5.25 }],
    ["centre exactly on the deck edge", l1, 14.625, 50, 0, { id: "l1-wide" }],
    ["just over the edge", l1, 14.626, 50, 0, null],
    ["margin narrows the half-width", l1, 13, 50, 1.75, null],
    ["margin inside", l1, 12.875, 50, 1.75, { id: "l1-wide" }],
    ["margin wider than the half-width", l1, 0, 50, 15, null],
    ["a seam point belongs to the earlier segment", l1, 0, 112, 0, { id: "l1-wide", startZ: -8, endZ: 112 }],
    ["over a gap", l4, 0, 80, 0, null],
    ["ledge start: the deck carries", l3, ledge.centerX, 330, 0, { kind: "track", surfaceY: 4 }],
    ["half-way up the ramp", l3, ledge.centerX, 334, 0, { kind: "ledge", id: "l3-edge-ledge", surfaceY: 5.35, ballY: 6.6 }],
    ["flat top", l3, ledge.centerX, 370, 0, { kind: "ledge", surfaceY: 6.7, ballY: 7.95, startZ: 330, endZ: 420 }],
    ["ledge side with the deck beside it", l3, ledge.centerX - 1.4, 370, 0, { kind: "track" }],
  ])("%s", (_name, level, x, z, margin, expected) => {
    const support = depthRollingSupportAt(level, x, z, margin);
    if (expected === null) expect(support).toBeNull();
    else {
      expect(support).toMatchObject(expected);
      const surfaceY = (expected as { surfaceY?: number }).surfaceY;
      if (surfaceY !== undefined) expect(support!.surfaceY).toBeCloseTo(surfaceY, 9);
    }
  });

  it("reports the blended profile for a track support and ledge heights along the ramps", () => {
    expect(depthRollingSupportAt(l1, 0, 226)).toMatchObject({ id: "l1-narrow", centerX: 0.65 });
    expect([329, 330, 334, 338, 400, 416, 420, 421].map((z) => depthRollingLedgeHeightAt(ledge, z))).toEqual([
      null, 0, 1.35, 2.7, 2.7, 1.35, 0, null,
    ]);
  });
});

describe("bounce pads", () => {
  it("finds the pad within its radius and judges a perfect take-off", () => {
    const pad = l4.bouncePads[0]!; // (0, 74) radius 1.6
    expect(depthRollingBouncePadAt(l4, 0, 72.4)?.id).toBe("l4-pad1");
    expect(depthRollingBouncePadAt(l4, 0, 72.39)).toBeNull();
    expect(depthRollingBouncePadAt(l4, 1.2, 75)?.id).toBe("l4-pad1");
    expect(depthRollingIsPerfectTakeoff(pad, 0.672)).toBe(true);
    expect(depthRollingIsPerfectTakeoff(pad, -0.68)).toBe(false);
  });
});

describe("swept surface contact", () => {
  it.each([
    [5.25, 5.2, -1, 5.25, true],
    [5.23, 5.0, -3, 5.25, true],
    [5.229, 5.0, -3, 5.25, false],
    [6, 5.3, -3, 5.25, false],
    [6, 5.0, 0.5, 5.25, false],
  ])("crossing from %f to %f at vy %f onto %f: %s", (from, to, vy, ballY, expected) => {
    expect(depthRollingCrossesSurface(from, to, vy, ballY)).toBe(expected);
  });

  it("takes one sample for a path of length 0", () => {
    const p = { x: 0, y: 5.25, z: 50 };
    expect(depthRollingContinuousSurfaceContact(l1, p, p, 0)).toMatchObject({
      pathSupported: true,
      currentSupport: { id: "l1-wide" },
      landing: { progress: 1, point: { x: 0, y: 5.25, z: 50 } },
    });
  });

  it("finds the landing of a fast fall exactly on the surface and none for a rising path", () => {
    const from = { x: 0, y: 9, z: 50 };
    const to = { x: 0, y: 1, z: 60 };
    const contact = depthRollingContinuousSurfaceContact(l1, from, to, -40);
    expect(contact.landing!.point.y).toBe(5.25);
    // The straight path crosses y 5.25 at f = 3.75 / 8.
    expect(contact.landing!.progress).toBeCloseTo(3.75 / 8, 2);
    expect(contact.landing!.point.z).toBeCloseTo(50 + 10 * contact.landing!.progress, 9);
    expect(depthRollingContinuousSurfaceContact(l1, to, from, 40).landing).toBeUndefined();
  });

  it("counts a fall that starts 0.02 m below the surface, and a path over a gap as unsupported", () => {
    const contact = depthRollingContinuousSurfaceContact(l1, { x: 0, y: 5.23, z: 50 }, { x: 0, y: 4.9, z: 50.5 }, -2);
    expect(contact.landing!.point.y).toBe(5.25);
    const overGap = depthRollingContinuousSurfaceContact(l4, { x: 0, y: 5.25, z: 75 }, { x: 0, y: 5.25, z: 92 }, 0);
    expect(overGap.pathSupported).toBe(false);
    expect(overGap.currentSupport?.id).toBe("l4-b");
  });

  it("lands on a ledge top when falling onto it", () => {
    const ledge = l3.elevatedLedges[0]!;
    const contact = depthRollingContinuousSurfaceContact(
      l3,
      { x: ledge.centerX, y: 9, z: 370 },
      { x: ledge.centerX, y: 7, z: 371 },
      -10,
    );
    expect(contact.landing).toMatchObject({ support: { kind: "ledge" }, point: { y: 7.95 } });
  });
});
