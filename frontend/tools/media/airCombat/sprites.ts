// Top-down aircraft pictures for the air-combat game, drawn from flat
// polygons and ellipses in a unit cell ([-1, 1] on both axes, y down, nose
// up), supersampled for soft edges, with a gentle light along the spine.
import { Field, RgbImage } from "../field";

type Rgb = readonly [number, number, number];
type Vec = readonly [number, number];

export type Layer =
  | { poly: readonly Vec[]; color: Rgb; mirror?: boolean }
  | { ellipse: { x: number; y: number; rx: number; ry: number }; color: Rgb; mirror?: boolean };

export interface AircraftDrawing {
  layers: readonly Layer[];
  /** Overall scale inside the cell (1 fills it). */
  scale: number;
}

function inside(poly: readonly Vec[], x: number, y: number): boolean {
  let hit = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i]!;
    const [xj, yj] = poly[j]!;
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

function covers(layer: Layer, x: number, y: number): boolean {
  const test = (px: number) =>
    "poly" in layer
      ? inside(layer.poly, px, y)
      : ((px - layer.ellipse.x) / layer.ellipse.rx) ** 2 + ((y - layer.ellipse.y) / layer.ellipse.ry) ** 2 <= 1;
  return test(x) || (layer.mirror === true && test(-x));
}

/** Draws one aircraft into the cell (x0, y0, size) of the colour and alpha images. */
export function drawAircraft(rgb: RgbImage, alpha: Field, drawing: AircraftDrawing, x0: number, y0: number, size: number, samples = 3): void {
  const n = samples * samples;
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let covered = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const x = (((px + (sx + 0.5) / samples) / size) * 2 - 1) / drawing.scale;
          const y = (((py + (sy + 0.5) / samples) / size) * 2 - 1) / drawing.scale;
          let color: Rgb | undefined;
          for (let l = drawing.layers.length - 1; l >= 0; l--) {
            const layer = drawing.layers[l]!;
            if (covers(layer, x, y)) {
              color = layer.color;
              break;
            }
          }
          if (!color) continue;
          const light = 0.82 + 0.28 * Math.max(0, 1 - Math.abs(x) * 1.6) - 0.08 * y;
          r += color[0] * light;
          g += color[1] * light;
          b += color[2] * light;
          covered += 1;
        }
      }
      if (covered === 0) continue;
      const i = (y0 + py) * rgb.width + (x0 + px);
      rgb.data[3 * i] = r / covered;
      rgb.data[3 * i + 1] = g / covered;
      rgb.data[3 * i + 2] = b / covered;
      alpha.data[i] = covered / n;
    }
  }
}

const canopy: Rgb = [0.45, 0.86, 0.96];

export const playerJet: AircraftDrawing = {
  scale: 0.94,
  layers: [
    { poly: [[0.1, -0.12], [0.86, 0.36], [0.86, 0.47], [0.1, 0.36]], color: [0.62, 0.7, 0.76], mirror: true },
    { poly: [[0.07, 0.56], [0.38, 0.82], [0.38, 0.9], [0.06, 0.8]], color: [0.56, 0.64, 0.7], mirror: true },
    { poly: [[0, -0.98], [0.1, -0.62], [0.13, 0.18], [0.09, 0.8], [0, 0.86]], color: [0.82, 0.88, 0.92], mirror: true },
    { poly: [[0.7, 0.34], [0.86, 0.36], [0.86, 0.47], [0.7, 0.44]], color: [0.2, 0.62, 0.85], mirror: true },
    { ellipse: { x: 0, y: -0.46, rx: 0.055, ry: 0.16 }, color: canopy },
    { poly: [[0.04, 0.78], [0.08, 0.78], [0.07, 0.9], [0.03, 0.9]], color: [0.2, 0.24, 0.28], mirror: true },
  ],
};

const red: Rgb = [0.72, 0.2, 0.18];
const dark: Rgb = [0.26, 0.22, 0.24];
const steel: Rgb = [0.5, 0.48, 0.5];
const amber: Rgb = [0.95, 0.62, 0.25];

/** The enemy sheet's six cells in the order scout, tracker, turret, shield, splitter, boss. */
export const enemyDrawings: readonly AircraftDrawing[] = [
  {
    scale: 0.9,
    layers: [
      { poly: [[0, -0.9], [0.7, 0.55], [0.45, 0.62], [0, 0.4]], color: red, mirror: true },
      { poly: [[0, -0.7], [0.12, 0.1], [0.08, 0.6], [0, 0.66]], color: dark, mirror: true },
      { ellipse: { x: 0, y: -0.28, rx: 0.06, ry: 0.14 }, color: amber },
    ],
  },
  {
    scale: 0.92,
    layers: [
      { poly: [[0.08, -0.2], [0.85, 0.3], [0.8, 0.42], [0.08, 0.18]], color: red, mirror: true },
      { poly: [[0.07, 0.5], [0.4, 0.78], [0.36, 0.86], [0.05, 0.74]], color: dark, mirror: true },
      { poly: [[0, -0.95], [0.12, -0.5], [0.12, 0.6], [0, 0.86]], color: steel, mirror: true },
      { ellipse: { x: 0, y: -0.45, rx: 0.05, ry: 0.13 }, color: amber },
    ],
  },
  {
    scale: 0.9,
    layers: [
      { poly: [[0.3, -0.3], [0.9, 0.1], [0.9, 0.35], [0.3, 0.4]], color: dark, mirror: true },
      { ellipse: { x: 0, y: 0.05, rx: 0.42, ry: 0.52 }, color: red },
      { poly: [[0.16, -0.9], [0.22, -0.9], [0.22, -0.2], [0.16, -0.2]], color: steel, mirror: true },
      { ellipse: { x: 0, y: 0, rx: 0.2, ry: 0.2 }, color: amber },
    ],
  },
  {
    scale: 0.92,
    layers: [
      { poly: [[0.1, -0.3], [0.92, 0.1], [0.92, 0.5], [0.1, 0.55]], color: steel, mirror: true },
      { poly: [[0, -0.8], [0.22, -0.5], [0.2, 0.8], [0, 0.9]], color: dark, mirror: true },
      { poly: [[0, -0.98], [0.6, -0.62], [0.55, -0.5], [0, -0.78]], color: [0.9, 0.34, 0.3], mirror: true },
      { ellipse: { x: 0, y: -0.2, rx: 0.07, ry: 0.16 }, color: amber },
    ],
  },
  {
    scale: 0.92,
    layers: [
      { poly: [[0.05, -0.05], [0.9, 0.05], [0.9, 0.25], [0.05, 0.25]], color: dark, mirror: true },
      { poly: [[0.36, -0.8], [0.5, -0.8], [0.52, 0.82], [0.34, 0.82]], color: red, mirror: true },
      { poly: [[0, -0.6], [0.14, -0.3], [0.12, 0.4], [0, 0.5]], color: steel, mirror: true },
      { ellipse: { x: 0.43, y: -0.55, rx: 0.05, ry: 0.12 }, color: amber, mirror: true },
    ],
  },
  {
    scale: 0.98,
    layers: [
      { poly: [[0, -0.8], [0.98, 0.3], [0.9, 0.5], [0.5, 0.45], [0.3, 0.7], [0, 0.55]], color: [0.34, 0.2, 0.24], mirror: true },
      { poly: [[0, -0.8], [0.55, -0.2], [0.5, -0.08], [0, -0.5]], color: red, mirror: true },
      { poly: [[0, -0.95], [0.2, -0.45], [0.22, 0.5], [0, 0.7]], color: steel, mirror: true },
      { ellipse: { x: 0.6, y: 0.25, rx: 0.08, ry: 0.08 }, color: amber, mirror: true },
      { ellipse: { x: 0, y: -0.45, rx: 0.08, ry: 0.18 }, color: amber },
    ],
  },
];

export function renderPlayerSprite(size: number): { rgb: RgbImage; alpha: Field } {
  const rgb = new RgbImage(size, size);
  const alpha = new Field(size, size);
  drawAircraft(rgb, alpha, playerJet, 0, 0, size, 2);
  return { rgb, alpha };
}

export function renderEnemySheet(width: number, height: number, columns: number, rows: number): { rgb: RgbImage; alpha: Field } {
  const rgb = new RgbImage(width, height);
  const alpha = new Field(width, height);
  const cell = Math.min(Math.floor(width / columns), Math.floor(height / rows));
  enemyDrawings.forEach((drawing, i) => {
    drawAircraft(rgb, alpha, drawing, (i % columns) * cell, Math.floor(i / columns) * cell, cell, 2);
  });
  return { rgb, alpha };
}
