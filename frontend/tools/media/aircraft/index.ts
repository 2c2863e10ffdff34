// The flight race's six aircraft: low-poly box models with a painted livery
// texture each, written as glTF (model.gltf + model.bin + textures/) with
// plain mesh quantisation. Positions are stored normalised per mesh, so the
// propeller blades that are part of a larger mesh are placed where the game's
// vertex-shader spin selects them (see the table in aircraftModels of the
// flight race): at the very end of the mesh's longest extent.
import type { Material, Node } from "@gltf-transform/core";
import type { MediaModule } from "../framework";
import { RgbImage } from "../field";
import { addMesh, createDocument, encodeGltf, type Document, type MeshArrays } from "../gltf";
import { encodeJpeg } from "../images";

export type AircraftModelKey = "trainer" | "helicopter" | "airliner" | "jetFighter" | "floatplane" | "escortFighter";

/** Served folder of each model. */
export const aircraftModelFolders: Readonly<Record<AircraftModelKey, string>> = {
  trainer: "/valley-flight/aircraft/high-wing-trainer",
  helicopter: "/valley-flight/aircraft/utility-helicopter",
  airliner: "/valley-flight/aircraft/wide-body-airliner",
  jetFighter: "/valley-flight/aircraft/swing-wing-fighter",
  floatplane: "/valley-flight/aircraft/float-trainer",
  escortFighter: "/valley-flight/aircraft/piston-escort-fighter",
};

type Rgb = readonly [number, number, number];

interface Livery {
  base: Rgb;
  stripe: Rgb;
  accent: Rgb;
}

const liveries: Readonly<Record<AircraftModelKey, Livery>> = {
  trainer: { base: [0.93, 0.93, 0.9], stripe: [0.78, 0.12, 0.12], accent: [0.2, 0.22, 0.26] },
  helicopter: { base: [0.36, 0.45, 0.3], stripe: [0.92, 0.8, 0.2], accent: [0.15, 0.16, 0.15] },
  airliner: { base: [0.95, 0.96, 0.97], stripe: [0.1, 0.25, 0.55], accent: [0.6, 0.62, 0.66] },
  jetFighter: { base: [0.55, 0.6, 0.62], stripe: [0.3, 0.36, 0.4], accent: [0.8, 0.15, 0.12] },
  floatplane: { base: [0.9, 0.88, 0.8], stripe: [0.1, 0.4, 0.5], accent: [0.85, 0.55, 0.1] },
  escortFighter: { base: [0.74, 0.76, 0.78], stripe: [0.12, 0.14, 0.16], accent: [0.9, 0.78, 0.15] },
};

/** A 256² livery: base paint with a cheat line, panel seams and an accent band. */
export function liveryImage(livery: Livery, size = 256): RgbImage {
  return RgbImage.from(size, size, (u, v, out) => {
    let c: Rgb = livery.base;
    if (v > 0.42 && v < 0.52) c = livery.stripe;
    else if (v > 0.86) c = livery.accent;
    const seam = Math.abs(((u * 12) % 1) - 0.5) > 0.485 ? 0.82 : 1;
    const grain = 0.97 + 0.03 * Math.sin(u * 91.7 + v * 37.3);
    out[0] = c[0] * seam * grain;
    out[1] = c[1] * seam * grain;
    out[2] = c[2] * seam * grain;
  });
}

/** Triangle soup builder: axis-aligned boxes with normals and atlas UVs. */
class Shape {
  private readonly positions: number[] = [];
  private readonly normals: number[] = [];
  private readonly uvs: number[] = [];
  private readonly indices: number[] = [];

  /** A box from (x0, y0, z0) to (x1, y1, z1), textured from the atlas row v0..v1. */
  box(x0: number, x1: number, y0: number, y1: number, z0: number, z1: number, v0 = 0, v1 = 1): this {
    const faces: [number[], number[][]][] = [
      [[1, 0, 0], [[x1, y0, z1], [x1, y0, z0], [x1, y1, z0], [x1, y1, z1]]],
      [[-1, 0, 0], [[x0, y0, z0], [x0, y0, z1], [x0, y1, z1], [x0, y1, z0]]],
      [[0, 1, 0], [[x0, y1, z1], [x1, y1, z1], [x1, y1, z0], [x0, y1, z0]]],
      [[0, -1, 0], [[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]]],
      [[0, 0, 1], [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]]],
      [[0, 0, -1], [[x1, y0, z0], [x0, y0, z0], [x0, y1, z0], [x1, y1, z0]]],
    ];
    for (const [n, quad] of faces) {
      const start = this.positions.length / 3;
      quad.forEach((p, k) => {
        this.positions.push(p[0]!, p[1]!, p[2]!);
        this.normals.push(n[0]!, n[1]!, n[2]!);
        this.uvs.push(k === 1 || k === 2 ? 1 : 0, k >= 2 ? v1 : v0);
      });
      this.indices.push(start, start + 1, start + 2, start, start + 2, start + 3);
    }
    return this;
  }

  arrays(): MeshArrays {
    return {
      positions: new Float32Array(this.positions),
      normals: new Float32Array(this.normals),
      uvs: new Float32Array(this.uvs),
      indices: new Uint16Array(this.indices),
    };
  }
}

const shape = () => new Shape();

function liveryMaterial(doc: Document, key: AircraftModelKey): Material {
  const texture = doc.createTexture("livery").setImage(encodeJpeg(liveryImage(liveries[key]), 90)).setMimeType("image/jpeg").setURI("textures/livery.jpg");
  return doc.createMaterial(`${key}-livery`).setBaseColorTexture(texture).setMetallicFactor(0.25).setRoughnessFactor(0.55);
}

const yQuaternion = (angle: number): [number, number, number, number] => [0, Math.sin(angle / 2), 0, Math.cos(angle / 2)];

// Each builder works in the file's own frame (Y up). The nose lies where the
// game's rotationY turns it to −Z: −X for the trainer, airliner and
// floatplane, +Z for both fighters, and (−0.854, 0, 0.521) for the helicopter.

/** Nose at −X; `Plane_2` (fuselage, blades at its front end), `Cube.001_0` (spinner). */
function buildTrainer(doc: Document, m: Material): void {
  // Plane_2 spans x −3.62..4 (centre 0.19, half extent 3.81): the blades at
  // x −3.62..−3.58 store as −1..−0.99, the nose at −3.1 as −0.86.
  const body = shape()
    .box(-3.1, 4, -0.55, 0.7, -0.55, 0.55, 0, 0.5)
    .box(2.6, 4, 0.7, 1.9, -0.08, 0.08, 0.5, 1)
    .box(-3.62, -3.58, -1.05, 1.05, -0.09, 0.09, 0.86, 1)
    .box(-3.62, -3.58, -0.09, 0.09, -1.05, 1.05, 0.86, 1);
  addMesh(doc, "Plane_2", body.arrays(), m);
  addMesh(doc, "Wing", shape().box(-1.3, 0.3, 0.7, 0.82, -5.4, 5.4, 0.4, 0.55).box(3.1, 3.9, 0.2, 0.28, -1.7, 1.7, 0.4, 0.55).arrays(), m);
  addMesh(doc, "Cube.001_0", shape().box(-0.24, 0.24, -0.22, 0.22, -0.22, 0.22, 0.86, 1).arrays(), m).node.setTranslation([-3.35, 0, 0]);
}

/** Nose along the root's local −X, the root turned 31.4° about Y. */
function buildHelicopter(doc: Document, m: Material): void {
  const scene = doc.getRoot().getDefaultScene() ?? doc.createScene("scene");
  const root: Node = doc.createNode("Helicopter").setRotation(yQuaternion((31.4 * Math.PI) / 180));
  scene.addChild(root);
  addMesh(doc, "Fuselage", shape().box(-3.2, 1.2, -0.9, 0.9, -0.9, 0.9, 0, 0.5).box(1.2, 6.6, 0.1, 0.5, -0.18, 0.18, 0.4, 0.55).box(6.2, 6.6, 0.5, 1.4, -0.06, 0.06, 0.86, 1).arrays(), m, root);
  // Main rotor: blades of 6.6 m to ±X and +Z and a 2.76 m stub to −Z, so the
  // hub stores at z −0.291 of the rotor's normalised extent.
  const R = 6.6;
  const rotor = shape()
    .box(-R, R, -0.04, 0.04, -0.2, 0.2, 0.86, 1)
    .box(-0.2, 0.2, -0.04, 0.04, 0, R, 0.86, 1)
    .box(-0.2, 0.2, -0.04, 0.04, -0.418 * R, 0, 0.86, 1);
  addMesh(doc, "Cylinder15-FACES", rotor.arrays(), m, root).node.setTranslation([-0.6, 1.25, 0]);
  // Tail rotor: a disc in its own YZ plane, spun about its local X (the
  // helicopter's lateral axis).
  const tail = shape().box(-0.03, 0.03, -0.75, 0.75, -0.08, 0.08, 0.86, 1).box(-0.03, 0.03, -0.08, 0.08, -0.75, 0.75, 0.86, 1);
  addMesh(doc, "Cylinder36-FACES", tail.arrays(), m, root).node.setTranslation([6.4, 0.7, 0.25]).setRotation(yQuaternion(Math.PI / 2));
}

/** Nose at −X; twin engines under the wings. */
function buildAirliner(doc: Document, m: Material): void {
  addMesh(doc, "Fuselage", shape().box(-28, 28, -2.8, 2.8, -2.8, 2.8, 0, 0.5).box(22, 28, 2.8, 11, -0.3, 0.3, 0.4, 0.55).arrays(), m);
  addMesh(doc, "Wings", shape().box(-4, 6, -1.2, -0.6, -30, 30, 0.4, 0.55).box(23, 27, 1.5, 1.9, -9, 9, 0.4, 0.55).arrays(), m);
  addMesh(doc, "Engines", shape().box(-6, 0, -4.2, -1.6, -11.2, -8.6, 0.86, 1).box(-6, 0, -4.2, -1.6, 8.6, 11.2, 0.86, 1).arrays(), m);
}

/** Nose at +Z; a single afterburning engine at the tail. */
function buildJetFighter(doc: Document, m: Material): void {
  addMesh(doc, "Fuselage", shape().box(-0.9, 0.9, -0.8, 0.9, -8.2, 8.2, 0, 0.5).box(-0.08, 0.08, 0.9, 3.6, -8.2, -4.4, 0.4, 0.55).arrays(), m);
  addMesh(doc, "Wings", shape().box(-4.5, 4.5, -0.1, 0.1, -3.4, 1.6, 0.4, 0.55).box(-2.9, 2.9, -0.1, 0.1, -8, -5.8, 0.4, 0.55).arrays(), m);
}

/** Nose at −X; `Object_32` (fuselage and wings, blades at its front), `Object_2` (spinner). */
function buildFloatplane(doc: Document, m: Material): void {
  // Object_32: wings ±5.7 in z set the half extent; x −3.973..3.973, so the
  // blades at x −3.973..−3.905 store as −0.697..−0.685 and the nose at −3.75
  // as −0.658.
  const body = shape()
    .box(-3.75, 3.973, -0.55, 0.75, -0.55, 0.55, 0, 0.5)
    .box(-1.4, 0.2, 0.75, 0.86, -5.7, 5.7, 0.4, 0.55)
    .box(3.1, 3.9, 0.75, 1.8, -0.07, 0.07, 0.5, 1)
    .box(-3.973, -3.905, -0.95, 0.95, -0.08, 0.08, 0.86, 1)
    .box(-3.973, -3.905, -0.08, 0.08, -0.95, 0.95, 0.86, 1);
  addMesh(doc, "Object_32", body.arrays(), m);
  addMesh(doc, "Floats", shape().box(-3.2, 2.6, -1.9, -1.45, -1.45, -0.95, 0.86, 1).box(-3.2, 2.6, -1.9, -1.45, 0.95, 1.45, 0.86, 1).arrays(), m);
  addMesh(doc, "Object_2", shape().box(-0.2, 0.2, -0.2, 0.2, -0.2, 0.2, 0.86, 1).arrays(), m).node.setTranslation([-3.8, 0, 0]);
}

/** Nose at +Z; one mesh `defaultMaterial` holding the four blades at its front end. */
function buildEscortFighter(doc: Document, m: Material): void {
  // Wingspan ±5.6 in x sets the half extent; z −4.2..4.2224 (centre 0.0112),
  // so the blades at z 4.1444..4.2224 store as 0.738..0.752 and the nose at
  // 4.0 as 0.712.
  const body = shape()
    .box(-0.65, 0.65, -0.7, 0.75, -4.2, 4.0, 0, 0.5)
    .box(-5.6, 5.6, -0.45, -0.25, -0.8, 1.3, 0.4, 0.55)
    .box(-2.1, 2.1, 0.05, 0.15, -4.1, -3.2, 0.4, 0.55)
    .box(-0.07, 0.07, 0.75, 2.1, -4.2, -3.2, 0.5, 1)
    .box(-0.12, 0.12, -1.6, 1.6, 4.1444, 4.2224, 0.86, 1)
    .box(-1.6, 1.6, -0.12, 0.12, 4.1444, 4.2224, 0.86, 1);
  addMesh(doc, "defaultMaterial", body.arrays(), m);
}

const builders: Readonly<Record<AircraftModelKey, (doc: Document, m: Material) => void>> = {
  trainer: buildTrainer,
  helicopter: buildHelicopter,
  airliner: buildAirliner,
  jetFighter: buildJetFighter,
  floatplane: buildFloatplane,
  escortFighter: buildEscortFighter,
};

export async function buildAircraftModel(key: AircraftModelKey): Promise<Record<string, Uint8Array>> {
  const doc = createDocument();
  doc.getRoot().setDefaultScene(doc.createScene("scene"));
  builders[key](doc, liveryMaterial(doc, key));
  return encodeGltf(doc, `${aircraftModelFolders[key]}/model.gltf`, { quantize: true });
}

export const aircraftMedia: MediaModule = {
  name: "aircraft",
  sources: ["aircraft"],
  jobs: () =>
    (Object.keys(aircraftModelFolders) as AircraftModelKey[]).map((key) => {
      const folder = aircraftModelFolders[key];
      return {
        id: key,
        outputs: [`${folder}/model.gltf`, `${folder}/model.bin`, `${folder}/textures/livery.jpg`],
        build: () => buildAircraftModel(key),
      };
    }),
};
