// The roller coaster's own model file: the ride car (`RideCar`, a two-row
// open car facing −z, about 3.7 m long) and the treasure (`Treasure`, a
// faceted crystal with a physically based body and unlit glowing parts).
// Flat-shaded low-poly meshes built from plain arrays.
import { KHRMaterialsUnlit } from "@gltf-transform/extensions";
import type { Document, Material, Node } from "@gltf-transform/core";
import type { MediaModule } from "../framework";
import { addMesh, createDocument, encodeGlb } from "../gltf";
import { coasterAuthoredModelPath } from "../../../src/games/rollerCoaster/media";

type V = readonly [number, number, number];

/** Flat-shaded triangles: every face gets its own three vertices and normal. */
class Facets {
  positions: number[] = [];
  normals: number[] = [];

  tri(a: V, b: V, c: V): this {
    const u = [b[0] - a[0], b[1] - a[1], b[2] - a[2]];
    const v = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
    const n = [u[1]! * v[2]! - u[2]! * v[1]!, u[2]! * v[0]! - u[0]! * v[2]!, u[0]! * v[1]! - u[1]! * v[0]!];
    const l = Math.hypot(n[0]!, n[1]!, n[2]!) || 1;
    for (const p of [a, b, c]) {
      this.positions.push(p[0], p[1], p[2]);
      this.normals.push(n[0]! / l, n[1]! / l, n[2]! / l);
    }
    return this;
  }

  quad(a: V, b: V, c: V, d: V): this {
    return this.tri(a, b, c).tri(a, c, d);
  }

  /** An axis-aligned box from its centre and half sizes. */
  box(c: V, h: V): this {
    const p = (sx: number, sy: number, sz: number): V => [c[0] + sx * h[0], c[1] + sy * h[1], c[2] + sz * h[2]];
    this.quad(p(-1, -1, 1), p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1));
    this.quad(p(1, -1, -1), p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1));
    this.quad(p(-1, 1, 1), p(1, 1, 1), p(1, 1, -1), p(-1, 1, -1));
    this.quad(p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), p(-1, -1, 1));
    this.quad(p(1, -1, 1), p(1, -1, -1), p(1, 1, -1), p(1, 1, 1));
    this.quad(p(-1, -1, -1), p(-1, -1, 1), p(-1, 1, 1), p(-1, 1, -1));
    return this;
  }

  /** A wheel: a short cylinder along x. */
  wheel(c: V, radius: number, width: number, sides = 12): this {
    for (let i = 0; i < sides; i++) {
      const a0 = (i / sides) * 2 * Math.PI;
      const a1 = ((i + 1) / sides) * 2 * Math.PI;
      const r = (a: number, x: number): V => [c[0] + x, c[1] + radius * Math.cos(a), c[2] + radius * Math.sin(a)];
      const h = width / 2;
      this.quad(r(a0, -h), r(a1, -h), r(a1, h), r(a0, h));
      this.tri([c[0] + h, c[1], c[2]], r(a0, h), r(a1, h));
      this.tri([c[0] - h, c[1], c[2]], r(a1, -h), r(a0, -h));
    }
    return this;
  }

  arrays() {
    return { positions: new Float32Array(this.positions), normals: new Float32Array(this.normals) };
  }
}

const pbr = (doc: Document, name: string, rgb: V, metal: number, rough: number, emissive?: V): Material => {
  const m = doc.createMaterial(name).setBaseColorFactor([rgb[0], rgb[1], rgb[2], 1]).setMetallicFactor(metal).setRoughnessFactor(rough).setDoubleSided(true);
  if (emissive) m.setEmissiveFactor([emissive[0], emissive[1], emissive[2]]);
  return m;
};

function buildRideCar(doc: Document, parent: Node): void {
  const paint = pbr(doc, "ride_car_paint", [0.72, 0.12, 0.1], 0.35, 0.38);
  const trim = pbr(doc, "ride_car_trim", [0.16, 0.18, 0.2], 0.85, 0.32);
  const seat = pbr(doc, "ride_car_seat", [0.08, 0.1, 0.12], 0, 0.85);
  const body = new Facets()
    // Floor pan and side walls, open on top, 3.7 m long.
    .box([0, 0.42, 0], [0.82, 0.1, 1.85])
    .box([-0.78, 0.78, 0.1], [0.06, 0.3, 1.6])
    .box([0.78, 0.78, 0.1], [0.06, 0.3, 1.6]);
  // A raked nose at the front (−z).
  body.quad([-0.82, 0.32, -1.85], [0.82, 0.32, -1.85], [0.7, 1.0, -1.45], [-0.7, 1.0, -1.45]);
  body.quad([0.82, 0.32, -1.85], [0.7, 1.0, -1.45], [0.7, 0.52, -1.45], [0.82, 0.52, -1.85]);
  body.quad([-0.7, 1.0, -1.45], [-0.82, 0.32, -1.85], [-0.82, 0.52, -1.85], [-0.7, 0.52, -1.45]);
  addMesh(doc, "ride_car_body", body.arrays(), paint, parent);
  const seats = new Facets();
  for (const z of [-0.55, 0.85]) seats.box([0, 0.66, z], [0.66, 0.12, 0.34]).box([0, 1.0, z + 0.32], [0.66, 0.3, 0.07]);
  addMesh(doc, "ride_car_seats", seats.arrays(), seat, parent);
  const chassis = new Facets().box([0, 0.24, 0], [0.5, 0.08, 1.6]).box([0, 1.2, -0.2], [0.7, 0.04, 0.04]).box([0, 1.2, 1.2], [0.7, 0.04, 0.04]);
  for (const x of [-0.92, 0.92]) for (const z of [-1.3, 1.3]) chassis.wheel([x, 0.16, z], 0.16, 0.12);
  addMesh(doc, "ride_car_chassis", chassis.arrays(), trim, parent);
}

function buildTreasure(doc: Document, parent: Node): void {
  const unlit = doc.createExtension(KHRMaterialsUnlit);
  const body = pbr(doc, "treasure_crystal_body", [0.36, 0.86, 0.8], 0.25, 0.18, [0.04, 0.2, 0.18]);
  const glow = doc.createMaterial("treasure_glow").setBaseColorFactor([0.62, 1, 0.92, 1]).setDoubleSided(true).setExtension("KHR_materials_unlit", unlit.createUnlit());
  // An elongated octagonal bipyramid with a crown band: the faceted gem.
  const gem = new Facets();
  const sides = 8;
  const ring = (y: number, r: number, i: number): V => {
    const a = (i / sides) * 2 * Math.PI + (y > 0.2 ? Math.PI / sides : 0);
    return [r * Math.cos(a), y, r * Math.sin(a)];
  };
  for (let i = 0; i < sides; i++) {
    const j = i + 1;
    gem.tri([0, -0.62, 0], ring(0.05, 0.46, j), ring(0.05, 0.46, i));
    gem.quad(ring(0.05, 0.46, i), ring(0.05, 0.46, j), ring(0.32, 0.34, j), ring(0.32, 0.34, i));
    gem.tri(ring(0.32, 0.34, i), ring(0.32, 0.34, j), [0, 0.62, 0]);
  }
  addMesh(doc, "treasure_body", gem.arrays(), body, parent);
  const core = new Facets();
  for (let i = 0; i < sides; i++) {
    const j = i + 1;
    core.tri([0, -0.3, 0], ring(0.05, 0.2, j), ring(0.05, 0.2, i));
    core.tri(ring(0.05, 0.2, i), ring(0.05, 0.2, j), [0, 0.34, 0]);
  }
  addMesh(doc, "treasure_glow_core", core.arrays(), glow, parent);
}

export async function buildCoasterModels(): Promise<Uint8Array> {
  const doc = createDocument();
  const scene = doc.createScene("scene");
  doc.getRoot().setDefaultScene(scene);
  const car = doc.createNode("RideCar");
  const treasure = doc.createNode("Treasure").setTranslation([0, 0, 0]);
  scene.addChild(car).addChild(treasure);
  buildRideCar(doc, car);
  buildTreasure(doc, treasure);
  return encodeGlb(doc);
}

export const rollerCoasterMedia: MediaModule = {
  name: "rollerCoaster",
  sources: ["rollerCoaster", "../../src/games/rollerCoaster/media.ts"],
  jobs: () => [
    {
      id: "authored-models",
      outputs: [coasterAuthoredModelPath],
      build: async () => ({ [coasterAuthoredModelPath]: await buildCoasterModels() }),
    },
  ],
};
