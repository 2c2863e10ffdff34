// glTF and GLB writing with @gltf-transform: one document per model, every
// extension registered, optional plain mesh quantisation (KHR_mesh_quantization;
// no compression that would need a WebAssembly decoder in the page), and
// external buffers for .gltf files (the page policy allows no data: URIs).
import { Document, Format, Logger, NodeIO, type Material, type Mesh, type Node } from "@gltf-transform/core";
import { ALL_EXTENSIONS } from "@gltf-transform/extensions";
import { quantize } from "@gltf-transform/functions";

export { Document };

export function createIO(): NodeIO {
  return new NodeIO().registerExtensions(ALL_EXTENSIONS);
}

export interface MeshArrays {
  positions: Float32Array;
  normals?: Float32Array;
  uvs?: Float32Array;
  colors?: Float32Array;
  indices?: Uint16Array | Uint32Array;
}

/** A document with one buffer, ready for `addMesh`. */
export function createDocument(): Document {
  const doc = new Document();
  doc.createBuffer("main");
  return doc;
}

/** Adds a named mesh node built from plain arrays under the scene (or `parent`). */
export function addMesh(doc: Document, name: string, arrays: MeshArrays, material?: Material, parent?: Node): { node: Node; mesh: Mesh } {
  const buffer = doc.getRoot().listBuffers()[0] ?? doc.createBuffer("main");
  const prim = doc.createPrimitive();
  const attr = (data: Float32Array, type: "VEC2" | "VEC3" | "VEC4") =>
    doc.createAccessor().setArray(data).setType(type).setBuffer(buffer);
  prim.setAttribute("POSITION", attr(arrays.positions, "VEC3"));
  if (arrays.normals) prim.setAttribute("NORMAL", attr(arrays.normals, "VEC3"));
  if (arrays.uvs) prim.setAttribute("TEXCOORD_0", attr(arrays.uvs, "VEC2"));
  if (arrays.colors) prim.setAttribute("COLOR_0", attr(arrays.colors, arrays.colors.length / (arrays.positions.length / 3) === 4 ? "VEC4" : "VEC3"));
  if (arrays.indices) prim.setIndices(doc.createAccessor().setArray(arrays.indices).setType("SCALAR").setBuffer(buffer));
  if (material) prim.setMaterial(material);
  const mesh = doc.createMesh(name).addPrimitive(prim);
  const node = doc.createNode(name).setMesh(mesh);
  if (parent) parent.addChild(node);
  else (doc.getRoot().getDefaultScene() ?? doc.createScene("scene")).addChild(node);
  return { node, mesh };
}

export interface WriteOptions {
  /** Quantise positions, normals and texture coordinates (KHR_mesh_quantization). */
  quantize?: boolean;
}

async function prepare(doc: Document, options: WriteOptions): Promise<void> {
  doc.setLogger(new Logger(Logger.Verbosity.WARN));
  if (options.quantize) await doc.transform(quantize({ quantizePosition: 14, quantizeNormal: 10, quantizeTexcoord: 12 }));
}

export async function encodeGlb(doc: Document, options: WriteOptions = {}): Promise<Uint8Array> {
  await prepare(doc, options);
  return createIO().writeBinary(doc);
}

/**
 * A .gltf file and its external resources, keyed by output path: `path` is
 * the .gltf file's path; the buffer is written next to it as <base>.bin.
 */
export async function encodeGltf(doc: Document, path: string, options: WriteOptions = {}): Promise<Record<string, Uint8Array>> {
  await prepare(doc, options);
  const slash = path.lastIndexOf("/");
  const dir = path.slice(0, slash + 1);
  const base = path.slice(slash + 1).replace(/\.gltf$/, "");
  doc.getRoot().listBuffers().forEach((b, i) => b.setURI(i === 0 ? `${base}.bin` : `${base}-${i}.bin`));
  const { json, resources } = await createIO().writeJSON(doc, { format: Format.GLTF });
  const out: Record<string, Uint8Array> = { [path]: new TextEncoder().encode(JSON.stringify(json)) };
  for (const [uri, bytes] of Object.entries(resources)) out[dir + uri] = bytes;
  return out;
}
