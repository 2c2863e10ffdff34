import { describe, expect, it } from "vitest";
import { Field } from "./field";
import { normalFromHeight, packArm } from "./maps";
import { fbm, perlin, ridged, worley } from "./noise";
import { Random } from "./random";

describe("tileable noise", () => {
  it.each([
    ["perlin", (u: number, v: number) => perlin(u, v, 7, 11)],
    ["stretched perlin", (u: number, v: number) => perlin(u, v, 4, 11, 12)],
    ["fbm", (u: number, v: number) => fbm(u, v, { period: 3, octaves: 5, seed: 5 })],
    ["ridged", (u: number, v: number) => ridged(u, v, { period: 5, octaves: 4, seed: 9, stretch: 2 })],
    ["worley", (u: number, v: number) => worley(u, v, 6, 3).f1],
  ])("%s repeats across both edges and stays bounded", (_, f) => {
    for (const t of [0.1, 0.37, 0.8]) {
      expect(f(0, t)).toBeCloseTo(f(1, t), 6);
      expect(f(t, 0)).toBeCloseTo(f(t, 1), 6);
      expect(Math.abs(f(t, t * 0.7))).toBeLessThan(1.6);
    }
  });

  it("is the same for the same seed and differs between seeds", () => {
    expect(fbm(0.3, 0.6, { period: 4, seed: 1 })).toBe(fbm(0.3, 0.6, { period: 4, seed: 1 }));
    expect(fbm(0.3, 0.6, { period: 4, seed: 1 })).not.toBe(fbm(0.3, 0.6, { period: 4, seed: 2 }));
    const a = new Random("x");
    const b = new Random("x");
    expect([a.next(), a.next(), a.int(0, 10)]).toEqual([b.next(), b.next(), b.int(0, 10)]);
  });
});

describe("derived maps", () => {
  it("tilts normals away from a bump, with green pointing up the image (OpenGL convention)", () => {
    const bump = Field.from(32, 32, (u, v) => Math.exp(-((u - 0.5) ** 2 + (v - 0.5) ** 2) * 60));
    const n = normalFromHeight(bump, 8);
    const at = (x: number, y: number) => Array.from(n.data.slice((y * 32 + x) * 3, (y * 32 + x) * 3 + 3));
    const [rx, , rz] = at(22, 16); // right of the bump
    const [, gy] = at(16, 10); // above it (smaller row, larger v)
    expect(rx).toBeGreaterThan(0.6);
    expect(gy).toBeGreaterThan(0.6);
    expect(at(0, 0)[2]).toBeCloseTo(1, 2); // flat far away
    expect(rz).toBeGreaterThan(0.5);
  });

  it("packs occlusion, roughness and metalness into red, green and blue", () => {
    const ao = Field.from(2, 1, () => 0.25);
    const rough = Field.from(2, 1, () => 0.5);
    expect(Array.from(packArm(ao, rough, 1).data)).toEqual([0.25, 0.5, 1, 0.25, 0.5, 1]);
  });
});
