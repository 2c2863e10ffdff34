import { describe, expect, it } from "vitest";
import { FloatType } from "three";
import { HDRLoader } from "three/examples/jsm/loaders/HDRLoader.js";
import { createIO, addMesh, createDocument, encodeGlb, encodeGltf } from "./gltf";
import { Field, RgbImage } from "./field";
import { decodeImage, encodeJpeg, encodePng } from "./images";
import { encodeHdr } from "./hdr";
import { encodeWav } from "./wav";

const buffer = (bytes: Uint8Array) => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;

describe("image writers", () => {
  it("writes PNG with and without alpha that decodes to the same pixels", () => {
    const img = RgbImage.from(16, 8, (u, v, out) => {
      out[0] = u;
      out[1] = v;
      out[2] = 0.5;
    });
    const alpha = Field.from(16, 8, (u) => (u < 0.5 ? 0 : 1));
    for (const a of [undefined, alpha]) {
      const back = decodeImage(encodePng(img, a));
      expect([back.width, back.height]).toEqual([16, 8]);
      expect(back.data[0]).toBe(Math.round((0.5 / 16) * 255));
      expect(back.data[(8 * 16 - 1) * 4 + 1]).toBe(Math.round((7.5 / 8) * 255));
      expect(back.data[3]).toBe(a ? 0 : 255);
      expect(back.data[15 * 4 + 3]).toBe(255);
    }
  });

  it("writes JPEG close to its input", () => {
    const img = RgbImage.from(64, 64, (u, _v, out) => {
      out[0] = out[1] = out[2] = u;
    });
    const back = decodeImage(encodeJpeg(img, 92));
    expect([back.width, back.height]).toEqual([64, 64]);
    for (const x of [4, 32, 60]) expect(Math.abs(back.data[(10 * 64 + x) * 4]! - ((x + 0.5) / 64) * 255)).toBeLessThan(6);
  });
});

describe("Radiance HDR writer", () => {
  it("round-trips radiance from very dim to very bright through three.js's loader", () => {
    const values = [0, 1e-4, 0.02, 0.5, 1, 1.999, 2, 37.5, 900, 50000];
    const img = new RgbImage(values.length * 4, 3);
    for (let y = 0; y < 3; y++)
      for (let x = 0; x < img.width; x++) {
        const v = values[x % values.length]!;
        img.data.set([v, v * 0.5, v * 0.25], (y * img.width + x) * 3);
      }
    const loader = new HDRLoader().setDataType(FloatType);
    const tex = loader.parse(buffer(encodeHdr(img)));
    expect([tex.width, tex.height]).toEqual([img.width, 3]);
    const data = tex.data as Float32Array;
    values.forEach((v, x) => {
      const r = data[(1 * img.width + x) * 4]!;
      const b = data[(1 * img.width + x) * 4 + 2]!;
      // RGBE keeps about 8 bits of mantissa against the largest channel.
      expect(Math.abs(r - v)).toBeLessThanOrEqual(v * 0.01 + 1e-6);
      expect(Math.abs(b - v * 0.25)).toBeLessThanOrEqual(v * 0.01 + 1e-6);
    });
  });

  it("run-length encodes flat scanlines", () => {
    const flat = RgbImage.from(512, 4, (_u, _v, out) => {
      out[0] = out[1] = out[2] = 0.7;
    });
    expect(encodeHdr(flat).byteLength).toBeLessThan(512 * 4);
  });
});

describe("WAV writer", () => {
  it("writes 16-bit PCM with the channel count and rate in its header, clamping samples", () => {
    const left = new Float32Array([0, 0.5, -1, 2]);
    const right = new Float32Array([1, -0.5, 0, -2]);
    const bytes = encodeWav([left, right], 22050);
    const view = new DataView(bytes.buffer);
    expect(new TextDecoder().decode(bytes.slice(0, 4))).toBe("RIFF");
    expect(view.getUint16(22, true)).toBe(2);
    expect(view.getUint32(24, true)).toBe(22050);
    expect(view.getUint32(40, true)).toBe(16);
    const samples = Array.from({ length: 8 }, (_, i) => view.getInt16(44 + 2 * i, true));
    expect(samples).toEqual([0, 32767, 16384, -16384, -32768, 0, 32767, -32768]);
  });
});

describe("glTF writer", () => {
  const triangle = () => {
    const doc = createDocument();
    const material = doc.createMaterial("paint").setBaseColorFactor([1, 0, 0, 1]);
    addMesh(
      doc,
      "Marker",
      {
        positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]),
        normals: new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]),
        uvs: new Float32Array([0, 0, 1, 0, 0, 1]),
        indices: new Uint16Array([0, 1, 2]),
      },
      material,
    );
    return doc;
  };

  it("writes a GLB that reads back with its node, mesh and material names, quantised on request", async () => {
    for (const quantize of [false, true]) {
      const doc = await createIO().readBinary(await encodeGlb(triangle(), { quantize }));
      const root = doc.getRoot();
      expect(root.listNodes().map((n) => n.getName())).toEqual(["Marker"]);
      expect(root.listMaterials().map((m) => m.getName())).toEqual(["paint"]);
      const position = root.listMeshes()[0]!.listPrimitives()[0]!.getAttribute("POSITION")!;
      expect(position.getArray() instanceof Float32Array).toBe(!quantize);
      expect(root.listExtensionsUsed().map((e) => e.extensionName).includes("KHR_mesh_quantization")).toBe(quantize);
    }
  });

  it("writes a .gltf with its buffer in a file beside it, never as a data: URI", async () => {
    const files = await encodeGltf(triangle(), "/models/marker.gltf");
    expect(Object.keys(files).sort()).toEqual(["/models/marker.bin", "/models/marker.gltf"]);
    const json = new TextDecoder().decode(files["/models/marker.gltf"]);
    expect(json).not.toContain("data:");
    expect(JSON.parse(json).buffers[0].uri).toBe("marker.bin");
  });
});
