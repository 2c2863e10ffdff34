// The six motorcycles, low-poly and built in the game's vehicle frame from
// the fit tables (seat, grips, footpegs, mirror glass and the steering head
// line up after fitting), one mesh per part with the node names the rig's
// pattern tables look up; parts that a model welds together share one mesh.
// Each model is authored turned back by its model yaw, so the game's yaw
// brings its front to -z.
import { BoxGeometry, BufferGeometry, CylinderGeometry, Matrix4, Quaternion, Vector3 } from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { Material, Node } from "@gltf-transform/core";
import { createDocument, encodeGlb, encodeGltf, addMesh, type Document } from "../gltf";
import { motorcycleCatalogue, type MotorcycleId } from "../../../src/games/trafficRacer/catalogue";
import { handGripPoints, riderArmFootFit, riderFitTables } from "../../../src/games/trafficRacer/vehicleFit";
import { motorcycleModelUrls } from "../../../src/games/trafficRacer/modelMedia";

const yaw: Record<MotorcycleId, number> = { roadRacer: Math.PI, supersport: Math.PI, underbone: 0, streetNaked: 0, retroClassic: Math.PI / 2, grandTourer: 0 };
const head: Record<MotorcycleId, [number, number]> = {
  roadRacer: [0.56, 0.23], underbone: [0.52, 0.22], streetNaked: [0.48, 0.22], supersport: [0.43, 0.19], retroClassic: [0.47, 0.22], grandTourer: [0.43, 0.26],
};

type Part = "frontTire" | "rearTire" | "frontRim" | "rearRim" | "fork" | "bar" | "body" | "seat" | "engine" | "lamp" | "pegs" | "mirror";
/** Mesh name per part; parts with the same name are welded into one mesh. */
const names: Record<MotorcycleId, Record<Part, string>> = {
  roadRacer: { frontTire: "VENTANA_1000_1", rearTire: "VENTANA_1031_1", frontRim: "VENTANA_1004_1", rearRim: "VENTANA_1034_1", fork: "VENTANA_1002_1", bar: "VENTANA_1006_1", body: "VENTANA_1100_1", seat: "VENTANA_1110_1", engine: "VENTANA_1120_1", lamp: "VENTANA_1130_1", pegs: "VENTANA_1140_1", mirror: "VENTANA_1150_1" },
  underbone: { frontTire: "defaultMaterial_27", rearTire: "defaultMaterial_32", frontRim: "defaultMaterial_23", rearRim: "defaultMaterial_28", fork: "defaultMaterial_6", bar: "defaultMaterial_12", body: "defaultMaterial_40", seat: "defaultMaterial_41", engine: "defaultMaterial_42", lamp: "defaultMaterial_43", pegs: "defaultMaterial_44", mirror: "defaultMaterial_45" },
  streetNaked: { frontTire: "front_tire_surface_Tires_0", rearTire: "rear_tire_surface_Tires_0", frontRim: "front_rim", rearRim: "rear_wheel_geometry", fork: "fork_tubes", bar: "handlebar", body: "tank_cover", seat: "seat", engine: "engine_block", lamp: "headlight_lamp", pegs: "footpegs", mirror: "mirror_stalks" },
  supersport: { frontTire: "Object_52", rearTire: "Object_52", frontRim: "Object_45", rearRim: "Object_45", fork: "Object_56", bar: "Object_56", body: "Object_60", seat: "Object_61", engine: "Object_62", lamp: "Object_63", pegs: "Object_64", mirror: "Object_9" },
  retroClassic: { frontTire: "Cube042_Material008_0", rearTire: "Cube042_Material008_0", frontRim: "Cube042_Material008_0", rearRim: "Cube042_Material008_0", fork: "Cube042_Material008_0", bar: "Cube042_Material008_0", body: "Cube050_paint", seat: "Cube051_seat", engine: "Cube052_engine", lamp: "Cube053_lamp", pegs: "Cube054_pegs", mirror: "Cube055_mirror" },
  grandTourer: { frontTire: "Node-Mesh_18", rearTire: "Node-Mesh_18", frontRim: "Node-Mesh_3", rearRim: "Node-Mesh_3", fork: "Node-Mesh_40", bar: "Node-Mesh_41", body: "Node-Mesh_50", seat: "Node-Mesh_51", engine: "Node-Mesh_52", lamp: "Node-Mesh_30", pegs: "Node-Mesh_12", mirror: "Node-Mesh_39" },
};
const materialOf: Record<Part, string> = {
  frontTire: "tire_rubber", rearTire: "tire_rubber", frontRim: "rim_chrome", rearRim: "rim_chrome", fork: "fork_chrome", bar: "bar_chrome",
  body: "body_paint", seat: "seat", engine: "engine_metal", lamp: "front_lamp", pegs: "pegs_metal", mirror: "mirror_glass",
};
const colours: Record<string, [number, number, number]> = {
  tire_rubber: [0.02, 0.02, 0.02], rim_chrome: [0.7, 0.72, 0.74], fork_chrome: [0.7, 0.72, 0.74], bar_chrome: [0.2, 0.2, 0.22], body_paint: [0.6, 0.1, 0.08],
  seat: [0.03, 0.03, 0.03], engine_metal: [0.35, 0.36, 0.38], front_lamp: [0.9, 0.9, 0.85], pegs_metal: [0.3, 0.3, 0.3], mirror_glass: [0.3, 0.4, 0.45],
};

const boxAt = (sx: number, sy: number, sz: number, p: Vector3) => new BoxGeometry(sx, sy, sz).translate(p.x, p.y, p.z);
const tyreAt = (r: number, w: number, p: Vector3, segments = 18) => new CylinderGeometry(r, r, w, segments).rotateZ(Math.PI / 2).translate(p.x, p.y, p.z);
function bar(from: Vector3, to: Vector3, radius: number): BufferGeometry {
  const d = to.clone().sub(from);
  const g = new CylinderGeometry(radius, radius, d.length(), 8);
  g.applyMatrix4(new Matrix4().compose(from.clone().lerp(to, 0.5), new Quaternion().setFromUnitVectors(new Vector3(0, 1, 0), d.normalize()), new Vector3(1, 1, 1)));
  return g;
}

/** The parts in the game's vehicle frame (front at -z). */
export function motorcycleParts(id: MotorcycleId): Record<Part, BufferGeometry[]> {
  const L = motorcycleCatalogue[id].length;
  const fit = riderFitTables[id];
  const grips = handGripPoints[id];
  const feet = riderArmFootFit[id];
  const r = 0.31;
  const front = new Vector3(0, r, -(L / 2 - r));
  const rear = new Vector3(0, r, L / 2 - r);
  const wb = rear.z - front.z;
  const pivot = front.clone().add(new Vector3(0, wb * head[id][0], wb * head[id][1]));
  const along = pivot.clone().sub(front).normalize();
  const v = (x: number, y: number, z: number) => new Vector3(x, y, z);
  const [gl, gr] = [v(...grips.left), v(...grips.right)];
  const barCentre = gl.clone().lerp(gr, 0.5);
  const parts: Record<Part, BufferGeometry[]> = {
    frontTire: [tyreAt(r, 0.12, front, 20)],
    rearTire: [tyreAt(r, 0.16, rear, 20)],
    frontRim: [tyreAt(0.19, 0.06, front)],
    rearRim: [tyreAt(0.19, 0.08, rear)],
    fork: [-1, 1].map((s) => bar(front.clone().add(v(s * 0.085, 0.05, 0)), pivot.clone().add(v(s * 0.085, 0, 0)).addScaledVector(along, 0.02), 0.022)),
    bar: [bar(gl, gr, 0.012), bar(pivot, barCentre, 0.018)],
    body: [boxAt(0.3, 0.22, 0.55, v(0, fit.seatY + 0.02, fit.seatZ - 0.5)), boxAt(0.12, 0.1, wb * 0.72, v(0, 0.62, 0.05))],
    seat: [boxAt(0.28, 0.07, 0.5, v(0, fit.seatY - 0.035, fit.seatZ + 0.05))],
    engine: [boxAt(0.3, 0.3, 0.42, v(0, 0.45, 0.02))],
    lamp: [boxAt(0.16, 0.12, 0.06, pivot.clone().add(v(0, -0.02, -0.1)))],
    pegs: [boxAt(0.1, 0.025, 0.04, v(...feet.leftFoot).add(v(-0.02, -0.06, 0))), boxAt(0.1, 0.025, 0.04, v(...feet.rightFoot).add(v(0.02, -0.06, 0)))],
    mirror: [],
  };
  if (id === "supersport") {
    // The fairing's mirror glass, one island per side.
    for (const s of [-1, 1]) parts.mirror.push(boxAt(0.148, 0.082, 0.012, v(s * 0.348228, 1.0825, -0.615031)));
  } else {
    for (const s of [-1, 1]) {
      const grip = s < 0 ? gl : gr;
      parts.mirror.push(bar(grip.clone().add(v(-s * 0.045, 0.01, 0.015)), grip.clone().add(v(-s * 0.005, 0.16, -0.2)), 0.006));
    }
  }
  return parts;
}

function buildDocument(id: MotorcycleId): Document {
  const doc = createDocument();
  const scene = doc.createScene("Scene");
  const root: Node = doc.createNode("motorcycle_root");
  scene.addChild(root);
  const materials = new Map<string, Material>();
  const material = (name: string) => {
    let m = materials.get(name);
    if (!m) {
      const c = colours[name] ?? [0.5, 0.5, 0.5];
      m = doc.createMaterial(name).setBaseColorFactor([c[0], c[1], c[2], 1]).setRoughnessFactor(0.5).setMetallicFactor(/chrome|metal/.test(name) ? 0.8 : 0);
      materials.set(name, m);
    }
    return m;
  };
  const parts = motorcycleParts(id);
  const byName = new Map<string, { geoms: BufferGeometry[]; material: string }>();
  for (const [part, geoms] of Object.entries(parts) as [Part, BufferGeometry[]][]) {
    if (geoms.length === 0) continue;
    const name = names[id][part];
    const entry = byName.get(name) ?? { geoms: [], material: materialOf[part] };
    entry.geoms.push(...geoms);
    byName.set(name, entry);
  }
  for (const [name, { geoms, material: m }] of byName) {
    const merged = mergeGeometries(geoms.map((g) => (g.index ? g.toNonIndexed() : g)))!;
    // Authored turned back by the model yaw, which the game applies.
    merged.applyMatrix4(new Matrix4().makeRotationY(-yaw[id]));
    const pos = merged.getAttribute("position").array as Float32Array;
    const nor = merged.getAttribute("normal").array as Float32Array;
    const uv = merged.getAttribute("uv").array as Float32Array;
    addMesh(doc, name, { positions: new Float32Array(pos), normals: new Float32Array(nor), uvs: new Float32Array(uv) }, material(m), root);
  }
  return doc;
}

export async function buildMotorcycle(id: MotorcycleId): Promise<Record<string, Uint8Array>> {
  const url = motorcycleModelUrls[id];
  const doc = buildDocument(id);
  if (url.endsWith(".glb")) return { [url]: await encodeGlb(doc, { quantize: true }) };
  return encodeGltf(doc, url, { quantize: true });
}
