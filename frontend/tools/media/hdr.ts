// Radiance RGBE (.hdr) writer with the run-length scanline encoding that
// three.js's HDR loader reads. Input: linear RGB radiance, rows top first.
import { RgbImage } from "./field";

function rgbe(r: number, g: number, b: number, out: Uint8Array, at: number): void {
  const m = Math.max(r, g, b);
  if (!(m > 1e-32)) {
    out[at] = out[at + 1] = out[at + 2] = out[at + 3] = 0;
    return;
  }
  const e = Math.ceil(Math.log2(m) + 1e-9);
  let scale = 256 / 2 ** e;
  // Rounding may push the largest channel to 256; step the exponent up once.
  if (Math.floor(m * scale) > 255) scale /= 2;
  const exp = Math.log2(256 / scale);
  out[at] = Math.min(255, Math.floor(r * scale));
  out[at + 1] = Math.min(255, Math.floor(g * scale));
  out[at + 2] = Math.min(255, Math.floor(b * scale));
  out[at + 3] = exp + 128;
}

/** Run-length encodes one channel of a scanline (runs of 3 to 127 equal bytes). */
function encodeChannel(src: Uint8Array, out: number[]): void {
  const n = src.length;
  let i = 0;
  while (i < n) {
    let run = 1;
    while (i + run < n && run < 127 && src[i + run] === src[i]) run++;
    if (run >= 3) {
      out.push(128 + run, src[i]!);
      i += run;
      continue;
    }
    // A literal stretch up to the next run of three.
    let j = i;
    while (j < n && j - i < 128) {
      if (j + 2 < n && src[j] === src[j + 1] && src[j] === src[j + 2]) break;
      j++;
    }
    out.push(j - i);
    for (let k = i; k < j; k++) out.push(src[k]!);
    i = j;
  }
}

export function encodeHdr(image: RgbImage): Uint8Array {
  const { width: w, height: h, data } = image;
  if (w < 8 || w > 0x7fff) throw new Error(`HDR width ${w} outside the run-length range`);
  const header = new TextEncoder().encode(`#?RADIANCE\n# velmora media\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y ${h} +X ${w}\n`);
  const bytes: number[] = [];
  const pixel = new Uint8Array(w * 4);
  const channel = new Uint8Array(w);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 3;
      rgbe(data[i]!, data[i + 1]!, data[i + 2]!, pixel, x * 4);
    }
    bytes.push(2, 2, (w >> 8) & 0xff, w & 0xff);
    for (let c = 0; c < 4; c++) {
      for (let x = 0; x < w; x++) channel[x] = pixel[x * 4 + c]!;
      encodeChannel(channel, bytes);
    }
  }
  const out = new Uint8Array(header.length + bytes.length);
  out.set(header, 0);
  out.set(bytes, header.length);
  return out;
}
