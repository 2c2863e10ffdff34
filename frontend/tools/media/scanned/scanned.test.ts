import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Document, Primitive } from "@gltf-transform/core";
import { beforeAll, describe, expect, it } from "vitest";
import { defaultPublicDir } from "../framework";
import { createIO } from "../gltf";
import { decodeImage } from "../images";
import { cellHalfWidth, cellHeight, passageCellsPath, passageKinds, passageModelPath, passageTerrains, scanCutMaterialName, scanRockMaterialName } from "./passages";
import { scannedRockIds, scannedRockMaterialName, scannedRockPath } from "./rocks";

const read = (path: string) => createIO().read(join(defaultPublicDir, path));
const primitives = (doc: Document) => doc.getRoot().listMeshes().flatMap((m) => m.listPrimitives());
const positionsOf = (p: Primitive) => p.getAttribute("POSITION")!.getArray()!;

function bounds(doc: Document): { min: number[]; max: number[] } {
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const p of primitives(doc)) {
    const a = positionsOf(p);
    for (let i = 0; i < a.length; i++) {
      min[i % 3] = Math.min(min[i % 3]!, a[i]!);
      max[i % 3] = Math.max(max[i % 3]!, a[i]!);
    }
  }
  return { min, max };
}

/** Area of the convex hull of x/z points (monotone chain). */
function hullArea(points: [number, number][]): number {
  const p = [...points].sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const cross = (o: number[], a: number[], b: number[]) => (a[0]! - o[0]!) * (b[1]! - o[1]!) - (a[1]! - o[1]!) * (b[0]! - o[0]!);
  const chain = (list: [number, number][]) => {
    const out: [number, number][] = [];
    for (const q of list) {
      while (out.length >= 2 && cross(out[out.length - 2]!, out[out.length - 1]!, q) <= 0) out.pop();
      out.push(q);
    }
    out.pop();
    return out;
  };
  const hull = [...chain(p), ...chain([...p].reverse())];
  let area = 0;
  for (let i = 0; i < hull.length; i++) {
    const a = hull[i]!;
    const b = hull[(i + 1) % hull.length]!;
    area += a[0] * b[1] - b[0] * a[1];
  }
  return Math.abs(area) / 2;
}

describe("generated scanned rocks", () => {
  const docs = new Map<string, Document>();
  beforeAll(async () => {
    for (const id of scannedRockIds) for (const level of [0, 1, 2]) docs.set(`${id}:${level}`, await read(scannedRockPath(id, level)));
  });

  it.each(scannedRockIds)("%s: three levels of one shape under one material name, each with colour and normal maps", (id) => {
    const levels = [0, 1, 2].map((l) => docs.get(`${id}:${l}`)!);
    const triangles = levels.map((d) => primitives(d).reduce((n, p) => n + p.getIndices()!.getCount() / 3, 0));
    expect(triangles[0]).toBeGreaterThan(triangles[1]!);
    expect(triangles[1]).toBeGreaterThan(triangles[2]!);
    expect(triangles[0]).toBeLessThan(4000);
    const size0 = ((b) => b.max.map((v, i) => v - b.min[i]!))(bounds(levels[0]!));
    levels.forEach((doc, level) => {
      expect(doc.getRoot().listScenes()).toHaveLength(1);
      const materials = doc.getRoot().listMaterials();
      expect(materials.map((m) => m.getName())).toEqual([scannedRockMaterialName(id)]);
      const colour = materials[0]!.getBaseColorTexture();
      const normal = materials[0]!.getNormalTexture();
      expect(colour && normal, `level ${level}`).toBeTruthy();
      if (level === 0) expect(decodeImage(colour!.getImage()!).width).toBeGreaterThanOrEqual(512);
      // The scenery scales every level by level 0's box: the levels must match it.
      const b = bounds(doc);
      b.max.forEach((v, i) => expect(Math.abs(v - b.min[i]! - size0[i]!) / size0[1]!).toBeLessThan(0.08));
      expect(b.min[1]).toBeCloseTo(0, 5);
    });
  });

  it.each(scannedRockIds)("%s level 0: a base band spread over the footprint, flat underneath", (id) => {
    const doc = docs.get(`${id}:0`)!;
    const { min, max } = bounds(doc);
    const a = positionsOf(primitives(doc)[0]!);
    const band: [number, number][] = [];
    const flat: [number, number][] = [];
    for (let i = 0; i < a.length; i += 3) {
      if (a[i + 1]! <= min[1]! + 0.2 * (max[1]! - min[1]!)) band.push([a[i]!, a[i + 2]!]);
      if (a[i + 1]! <= min[1]! + 1e-4) flat.push([a[i]!, a[i + 2]!]);
    }
    const footprint = hullArea(a.length ? Array.from({ length: a.length / 3 }, (_, i) => [a[3 * i]!, a[3 * i + 2]!] as [number, number]) : []);
    // The root band covers most of what the rock covers, and its lowest points a real base.
    expect(hullArea(band) / footprint).toBeGreaterThan(0.6);
    expect(hullArea(flat) / footprint).toBeGreaterThan(0.3);
  });
});

describe("generated scanned caves and arches", () => {
  const cases = passageTerrains.flatMap((t) => passageKinds.map((k) => [t, k] as const));

  it.each(cases)("%s %s: a cut mesh whose first material is scan-cut facing into the passage, and a rock mesh facing out", async (terrain, kind) => {
    const doc = await read(passageModelPath(terrain, kind));
    const meshes = doc.getRoot().listMeshes();
    expect(meshes.map((m) => [m.getName(), m.listPrimitives()[0]!.getMaterial()!.getName()])).toEqual([
      [`${terrain}-${kind}-cut`, scanCutMaterialName],
      [`${terrain}-${kind}-rock`, scanRockMaterialName],
    ]);
    // Normals of the cut face towards the passage's middle (x = 0, mid-height); the hull's away from it.
    const facing = (p: Primitive) => {
      const pos = positionsOf(p);
      const nor = p.getAttribute("NORMAL")!.getArray()!;
      const b = bounds(doc);
      const mid = (b.min[1]! + b.max[1]!) / 2;
      let inward = 0;
      for (let i = 0; i < pos.length; i += 3) inward += Math.sign(-pos[i]! * nor[i]! + (mid - pos[i + 1]!) * nor[i + 1]!);
      return inward / (pos.length / 3);
    };
    expect(facing(meshes[0]!.listPrimitives()[0]!)).toBeGreaterThan(0.5);
    expect(facing(meshes[1]!.listPrimitives()[0]!)).toBeLessThan(-0.3);
    for (const m of meshes) expect(m.listPrimitives()[0]!.getAttribute("TEXCOORD_0")).not.toBeNull();
  });

  it.each(cases)("%s %s: cells are 4 m lattice boxes with runs merged along z", (terrain, kind) => {
    const cells = JSON.parse(readFileSync(join(defaultPublicDir, passageCellsPath(terrain, kind)), "utf8")) as unknown;
    expect(Array.isArray(cells)).toBe(true);
    const list = cells as number[][];
    expect(list.length).toBeGreaterThan(1500);
    expect(list.length).toBeLessThan(9000);
    const lengths = new Set<number>();
    for (const c of list) {
      expect(c).toHaveLength(6);
      expect(c.every(Number.isFinite)).toBe(true);
      expect([c[3], c[4]]).toEqual([cellHalfWidth, cellHeight]);
      expect(((c[0]! - 2) / 4) % 1).toBeCloseTo(0, 6);
      expect((c[1]! / 4) % 1).toBeCloseTo(0, 6);
      lengths.add(c[5]!);
    }
    expect([...lengths].sort((a, b) => a - b)).toEqual([2.06, 4.06, 6.06, 8.06, 10.06]);
  });
});
