// Derived material maps: tangent-space normal maps from height fields and the
// packed ambient-occlusion / roughness / metalness image.
import { Field, RgbImage } from "./field";

/**
 * Normal map (OpenGL convention: green points to +v, which is up in the
 * image) from a tiling height field. `strength` is the height change, in
 * texels, of a change of 1 in the field.
 */
export function normalFromHeight(height: Field, strength: number): RgbImage {
  const { width: w, height: h } = height;
  const out = new RgbImage(w, h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const dx = (height.at(x + 1, y) - height.at(x - 1, y)) * 0.5 * strength;
      // Row y - 1 lies higher up in the image, i.e. at a larger v.
      const dy = (height.at(x, y - 1) - height.at(x, y + 1)) * 0.5 * strength;
      const nx = -dx;
      const ny = -dy;
      const inv = 1 / Math.sqrt(nx * nx + ny * ny + 1);
      const i = (y * w + x) * 3;
      out.data[i] = nx * inv * 0.5 + 0.5;
      out.data[i + 1] = ny * inv * 0.5 + 0.5;
      out.data[i + 2] = inv * 0.5 + 0.5;
    }
  }
  return out;
}

/** Ambient occlusion from a height field: hollows below their surroundings darken. */
export function occlusionFromHeight(height: Field, radius: number, depth: number): Field {
  const blurred = boxBlur(height, radius);
  return height.map((v, i) => {
    const cavity = blurred.data[i]! - v;
    return Math.max(0, Math.min(1, 1 - Math.max(0, cavity) * depth));
  });
}

/** A tiling box blur (two passes of a running sum). */
export function boxBlur(field: Field, radius: number): Field {
  const { width: w, height: h } = field;
  const r = Math.max(1, Math.round(radius));
  const tmp = new Field(w, h);
  const out = new Field(w, h);
  const n = 2 * r + 1;
  for (let y = 0; y < h; y++) {
    let sum = 0;
    for (let k = -r; k <= r; k++) sum += field.at(k, y);
    for (let x = 0; x < w; x++) {
      tmp.data[y * w + x] = sum / n;
      sum += field.at(x + r + 1, y) - field.at(x - r, y);
    }
  }
  for (let x = 0; x < w; x++) {
    let sum = 0;
    for (let k = -r; k <= r; k++) sum += tmp.at(x, k);
    for (let y = 0; y < h; y++) {
      out.data[y * w + x] = sum / n;
      sum += tmp.at(x, y + r + 1) - tmp.at(x, y - r);
    }
  }
  return out;
}

/** The packed map: ambient occlusion in red, roughness in green, metalness in blue. */
export function packArm(ao: Field, roughness: Field, metalness: Field | number = 0): RgbImage {
  const metal = typeof metalness === "number" ? new Field(ao.width, ao.height).map(() => metalness) : metalness;
  return RgbImage.fromChannels(ao, roughness, metal);
}
