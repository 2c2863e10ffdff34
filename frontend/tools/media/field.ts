// Images as plain float buffers: a `Field` is one channel, an `RgbImage`
// three interleaved channels, values nominally in [0, 1] (linear radiance
// for HDR skies may exceed 1).

export class Field {
  readonly data: Float32Array;

  constructor(
    readonly width: number,
    readonly height: number,
    data?: Float32Array,
  ) {
    this.data = data ?? new Float32Array(width * height);
  }

  /** A field whose pixel (x, y) is f(u, v) at the pixel centre, u and v in [0, 1). */
  static from(width: number, height: number, f: (u: number, v: number, x: number, y: number) => number): Field {
    const out = new Field(width, height);
    const d = out.data;
    for (let y = 0; y < height; y++) {
      const v = (y + 0.5) / height;
      for (let x = 0; x < width; x++) d[y * width + x] = f((x + 0.5) / width, v, x, y);
    }
    return out;
  }

  /** The value at (x, y), wrapping around the edges (tiling textures). */
  at(x: number, y: number): number {
    const w = this.width;
    const h = this.height;
    return this.data[(((y % h) + h) % h) * w + (((x % w) + w) % w)]!;
  }

  map(f: (value: number, i: number) => number): Field {
    const out = new Field(this.width, this.height);
    for (let i = 0; i < this.data.length; i++) out.data[i] = f(this.data[i]!, i);
    return out;
  }

  /** Rescales the values linearly so that they span [lo, hi]. */
  normalized(lo = 0, hi = 1): Field {
    let min = Infinity;
    let max = -Infinity;
    for (const v of this.data) {
      if (v < min) min = v;
      if (v > max) max = v;
    }
    const span = max - min || 1;
    return this.map((v) => lo + ((v - min) / span) * (hi - lo));
  }
}

export class RgbImage {
  readonly data: Float32Array;

  constructor(
    readonly width: number,
    readonly height: number,
    data?: Float32Array,
  ) {
    this.data = data ?? new Float32Array(width * height * 3);
  }

  static from(width: number, height: number, f: (u: number, v: number, out: [number, number, number]) => void): RgbImage {
    const img = new RgbImage(width, height);
    const px: [number, number, number] = [0, 0, 0];
    for (let y = 0; y < height; y++) {
      const v = (y + 0.5) / height;
      for (let x = 0; x < width; x++) {
        px[0] = px[1] = px[2] = 0;
        f((x + 0.5) / width, v, px);
        const i = (y * width + x) * 3;
        img.data[i] = px[0];
        img.data[i + 1] = px[1];
        img.data[i + 2] = px[2];
      }
    }
    return img;
  }

  /** Three fields as the red, green and blue channels. */
  static fromChannels(r: Field, g: Field, b: Field): RgbImage {
    const img = new RgbImage(r.width, r.height);
    for (let i = 0; i < r.data.length; i++) {
      img.data[3 * i] = r.data[i]!;
      img.data[3 * i + 1] = g.data[i]!;
      img.data[3 * i + 2] = b.data[i]!;
    }
    return img;
  }

  static gray(f: Field): RgbImage {
    return RgbImage.fromChannels(f, f, f);
  }
}

/** Hex colour 0xRRGGBB as [r, g, b] in [0, 1]. */
export function rgb(hex: number): [number, number, number] {
  return [((hex >> 16) & 255) / 255, ((hex >> 8) & 255) / 255, (hex & 255) / 255];
}
