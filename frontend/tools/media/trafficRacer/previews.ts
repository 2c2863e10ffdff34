// The carousel's preview picture of each motorcycle: a side silhouette (two
// wheels, body in the catalogue colour, accent stripe) on a soft sky.
import { Color } from "three";
import { RgbImage } from "../field";
import { encodePng } from "../images";
import { motorcycleCatalogue, type MotorcycleId } from "../../../src/games/trafficRacer/catalogue";

export function renderPreview(id: MotorcycleId, width = 320, height = 200): RgbImage {
  const spec = motorcycleCatalogue[id];
  const body = new Color(spec.color);
  const accent = new Color(spec.accent);
  const img = new RgbImage(width, height);
  const r = height * 0.2;
  const wheels = [[width * 0.27, height * 0.7], [width * 0.73, height * 0.7]];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const t = y / height;
      let c = [0.72 - 0.2 * t, 0.82 - 0.15 * t, 0.92 - 0.1 * t];
      if (y > height * 0.9) c = [0.3, 0.32, 0.3];
      const inBody = x > width * 0.3 && x < width * 0.72 && y > height * 0.4 && y < height * 0.58;
      if (inBody) c = [body.r, body.g, body.b];
      if (inBody && y > height * 0.47 && y < height * 0.5) c = [accent.r, accent.g, accent.b];
      for (const [wx, wy] of wheels) {
        const d = Math.hypot(x - wx, y - wy);
        if (d < r && d > r * 0.55) c = [0.04, 0.04, 0.05];
        else if (d <= r * 0.55 && d > r * 0.45) c = [0.6, 0.62, 0.64];
      }
      img.data.set(c, (y * width + x) * 3);
    }
  }
  return img;
}

export const buildPreviewPng = (id: MotorcycleId) => encodePng(renderPreview(id));
