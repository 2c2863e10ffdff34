// PNG and JPEG writers (pngjs, jpeg-js) over the float images of field.ts.
// Values are clamped to [0, 1] and quantised to 8 bits as they are: colour
// maps are authored in sRGB, data maps (normal, roughness, AO) are linear.
import { PNG } from "pngjs";
import jpeg from "jpeg-js";
import { Field, RgbImage } from "./field";

const byte = (v: number) => (v <= 0 ? 0 : v >= 1 ? 255 : Math.round(v * 255));

function rgba(image: RgbImage | Field, alpha?: Field): Buffer {
  const n = image.width * image.height;
  const out = Buffer.alloc(n * 4);
  const gray = image instanceof Field;
  for (let i = 0; i < n; i++) {
    if (gray) {
      const g = byte(image.data[i]!);
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = g;
    } else {
      out[4 * i] = byte(image.data[3 * i]!);
      out[4 * i + 1] = byte(image.data[3 * i + 1]!);
      out[4 * i + 2] = byte(image.data[3 * i + 2]!);
    }
    out[4 * i + 3] = alpha ? byte(alpha.data[i]!) : 255;
  }
  return out;
}

/** JPEG at the given quality (1 to 100). */
export function encodeJpeg(image: RgbImage | Field, quality = 88): Uint8Array {
  const { data } = jpeg.encode({ data: rgba(image), width: image.width, height: image.height }, quality);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

/** PNG, with an alpha channel when `alpha` is given (8-bit RGBA, or RGB without it). */
export function encodePng(image: RgbImage | Field, alpha?: Field): Uint8Array {
  const png = new PNG({ width: image.width, height: image.height, colorType: alpha ? 6 : 2, inputHasAlpha: true });
  png.data = rgba(image, alpha);
  const buf = PNG.sync.write(png, { colorType: alpha ? 6 : 2, inputHasAlpha: true, deflateLevel: 6 });
  return new Uint8Array(buf.buffer, buf.byteOffset, buf.byteLength);
}

export interface DecodedImage {
  width: number;
  height: number;
  /** RGBA, 8 bits per channel. */
  data: Uint8Array;
}

/** Decodes a JPEG or PNG (by its signature) to RGBA; for tests and tools. */
export function decodeImage(bytes: Uint8Array): DecodedImage {
  const buf = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (buf[0] === 0x89 && buf[1] === 0x50) {
    const png = PNG.sync.read(buf);
    return { width: png.width, height: png.height, data: new Uint8Array(png.data) };
  }
  const img = jpeg.decode(buf, { useTArray: true, formatAsRGBA: true });
  return { width: img.width, height: img.height, data: img.data };
}
