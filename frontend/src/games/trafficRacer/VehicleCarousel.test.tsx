// @vitest-environment node
import { Group } from "three";
import { describe, expect, it } from "vitest";
import { turntableDrawKey } from "./VehicleCarousel";

describe("turntable redraw key", () => {
  const model = new Group();
  const other = new Group();
  const base = turntableDrawKey(model, -Math.PI / 2, 640, 360, 0xd83a2e);

  it("is the same for the same picture", () => {
    expect(turntableDrawKey(model, -Math.PI / 2, 640, 360, 0xd83a2e)).toBe(base);
  });

  it.each([
    ["another model", () => turntableDrawKey(other, -Math.PI / 2, 640, 360, 0xd83a2e)],
    ["no model", () => turntableDrawKey(undefined, -Math.PI / 2, 640, 360, 0xd83a2e)],
    ["a turn of a thousandth", () => turntableDrawKey(model, -Math.PI / 2 + 0.001, 640, 360, 0xd83a2e)],
    ["another drawing width", () => turntableDrawKey(model, -Math.PI / 2, 641, 360, 0xd83a2e)],
    ["another drawing height", () => turntableDrawKey(model, -Math.PI / 2, 640, 361, 0xd83a2e)],
    ["another rim colour", () => turntableDrawKey(model, -Math.PI / 2, 640, 360, 0x2e8bd8)],
  ])("changes with %s", (_change, key) => {
    expect(key()).not.toBe(base);
  });
});
