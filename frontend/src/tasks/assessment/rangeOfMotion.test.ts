import { describe, expect, it } from "vitest";
import {
  activityErrorByDirection,
  rangeOfMotionByDirection,
  romChartScale,
  romGridCircles,
  romMarkerPoint,
  romRingLabelPoint,
} from "./rangeOfMotion";

const session = {
  trials: [
    { direction: "leftRotation", peakExcursion: 41.2, absoluteError: 2 },
    { direction: "leftRotation", peakExcursion: 38, absoluteError: Number.NaN },
    { direction: "extension", peakExcursion: -12, absoluteError: -3 },
    { direction: "rightRotation", absoluteError: 1.5 },
  ],
};

describe("range of motion", () => {
  it("takes the largest excursion and the mean error per direction, counting broken values as 0", () => {
    expect(rangeOfMotionByDirection(session)).toEqual({ extension: 12, flexion: 0, leftRotation: 41.2, rightRotation: 0 });
    expect(activityErrorByDirection(session)).toEqual({ extension: 3, flexion: 0, leftRotation: 1, rightRotation: 1.5 });
    expect(rangeOfMotionByDirection({})).toEqual({ extension: 0, flexion: 0, leftRotation: 0, rightRotation: 0 });
  });

  it.each([
    [{ a: 40 }, 100, [30, 60, 90, 100]],
    [{ a: 100 }, 100, [30, 60, 90, 100]],
    [{ a: 101 }, 110, [30, 60, 90, 110]],
    [{ a: 20, b: 137.5 }, 140, [30, 60, 90, 140]],
  ])("scale of %o is %i with circles at %o", (rom, scale, circles) => {
    expect(romChartScale(rom)).toBe(scale);
    const grid = romGridCircles(scale);
    expect(grid.map((c) => c.value)).toEqual(circles);
    expect(grid[3].radius).toBe(38);
  });

  it.each([
    ["extension", 50, 100, { x: 50, y: 31 }],
    ["flexion", 25, 100, { x: 50, y: 59.5 }],
    ["leftRotation", 100, 100, { x: 12, y: 50 }],
    ["rightRotation", 300, 100, { x: 88, y: 50 }],
    ["somewhere", 50, 100, { x: 69, y: 50 }],
  ])("marker of %s at %f° on scale %i", (direction, degrees, scale, point) => {
    expect(romMarkerPoint(direction, degrees, scale)).toEqual(point);
  });

  it.each([100, 110, 140, 200])("writes the circle values of scale %i apart from each other and off the axes", (scale) => {
    // Each text as a box in chart units: 2.25 high, about 0.62 of that wide
    // per character, with the halo around it.
    const boxes = romGridCircles(scale).map(({ value, radius }, i, all) => {
      const c = romRingLabelPoint(radius, i === all.length - 1);
      const w = `${value}°`.length * 2.25 * 0.62 + 0.9;
      const h = 2.25 + 0.9;
      return { value, left: c.x - w / 2, right: c.x + w / 2, top: c.y - h / 2, bottom: c.y + h / 2 };
    });
    for (const [i, a] of boxes.entries()) {
      // the markers and their labels lie on the axes through the centre
      expect(a.left > 50 || a.right < 50, `${a.value}° on the vertical axis`).toBe(true);
      expect(a.top > 50 || a.bottom < 50, `${a.value}° on the horizontal axis`).toBe(true);
      for (const b of boxes.slice(i + 1)) {
        const apart = a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top;
        expect(apart, `${a.value}° and ${b.value}°`).toBe(true);
      }
    }
  });
});
