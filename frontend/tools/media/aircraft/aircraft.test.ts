import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Document, Node } from "@gltf-transform/core";
import { beforeAll, describe, expect, it } from "vitest";
import { defaultPublicDir } from "../framework";
import { createIO } from "../gltf";
import { decodeImage } from "../images";
import { aircraftModelFolders, type AircraftModelKey } from "./index";

const docs = new Map<AircraftModelKey, Document>();
const json = new Map<AircraftModelKey, { extensionsRequired?: string[]; buffers: { uri: string }[]; images: { uri: string }[] }>();

beforeAll(async () => {
  for (const key of Object.keys(aircraftModelFolders) as AircraftModelKey[]) {
    const file = join(defaultPublicDir, aircraftModelFolders[key], "model.gltf");
    json.set(key, JSON.parse(readFileSync(file, "utf8")));
    docs.set(key, await createIO().read(file));
  }
});

const node = (key: AircraftModelKey, name: string): Node | undefined => docs.get(key)!.getRoot().listNodes().find((n) => n.getName() === name);

/** Triangles of a node's mesh whose three stored coordinates on the axis all lie in [min, max]. */
function selectedTriangles(key: AircraftModelKey, name: string, axis: 0 | 1 | 2, min: number, max: number): number {
  const prim = node(key, name)!.getMesh()!.listPrimitives()[0]!;
  const position = prim.getAttribute("POSITION")!;
  const index = prim.getIndices()!;
  const v: number[] = [];
  const inside = (i: number) => {
    position.getElement(i, v);
    return v[axis]! >= min && v[axis]! <= max;
  };
  let count = 0;
  for (let t = 0; t < index.getCount(); t += 3) if (inside(index.getScalar(t)) && inside(index.getScalar(t + 1)) && inside(index.getScalar(t + 2))) count += 1;
  return count;
}

describe("generated aircraft models", () => {
  it.each(Object.keys(aircraftModelFolders) as AircraftModelKey[])("%s: quantised, external buffer, textured livery", (key) => {
    const j = json.get(key)!;
    expect(j.extensionsRequired).toContain("KHR_mesh_quantization");
    expect(j.buffers.map((b) => b.uri)).toEqual(["model.bin"]);
    expect(j.images.map((i) => i.uri)).toEqual(["textures/livery.jpg"]);
    const materials = docs.get(key)!.getRoot().listMaterials();
    expect(materials.some((m) => m.getBaseColorTexture() !== null)).toBe(true);
    const image = decodeImage(readFileSync(join(defaultPublicDir, aircraftModelFolders[key], "textures/livery.jpg")));
    expect([image.width, image.height]).toEqual([256, 256]);
    for (const mesh of docs.get(key)!.getRoot().listMeshes()) {
      const position = mesh.listPrimitives()[0]!.getAttribute("POSITION")!;
      expect(position.getComponentSize()).toBe(2);
      expect(position.getNormalized()).toBe(true);
    }
  });

  it.each([
    ["trainer", ["Plane_2", "Cube.001_0"]],
    ["helicopter", ["Cylinder15-FACES", "Cylinder36-FACES"]],
    ["floatplane", ["Object_32", "Object_2"]],
    ["escortFighter", ["defaultMaterial"]],
  ] as const)("%s has the nodes the game looks up", (key, names) => {
    for (const name of names) expect(node(key, name), name).toBeDefined();
  });

  it.each([
    ["trainer", "Plane_2", 0, -1, -0.88, 24],
    ["floatplane", "Object_32", 0, -0.7, -0.675, 24],
    ["escortFighter", "defaultMaterial", 2, 0.73, 0.76, 24],
  ] as const)("%s: the blades (and nothing else) of %s fall in the selection range", (key, name, axis, min, max, triangles) => {
    expect(selectedTriangles(key, name, axis, min, max)).toBe(triangles);
  });

  it("places the main rotor's hub at the rotor's stored shaft centre", () => {
    const rotor = node("helicopter", "Cylinder15-FACES")!;
    const position = rotor.getMesh()!.listPrimitives()[0]!.getAttribute("POSITION")!;
    let minZ = Infinity;
    let maxZ = -Infinity;
    const v: number[] = [];
    for (let i = 0; i < position.getCount(); i += 1) {
      position.getElement(i, v);
      minZ = Math.min(minZ, v[2]!);
      maxZ = Math.max(maxZ, v[2]!);
    }
    // The hub lies 0.418 of the blade length behind it: at −0.291 of the normalised range.
    const hub = minZ + ((maxZ - minZ) * 0.418) / 1.418;
    expect(hub).toBeCloseTo(-0.291, 3);
  });
});
