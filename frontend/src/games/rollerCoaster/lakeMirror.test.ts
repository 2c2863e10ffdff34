import { BoxGeometry, Group, Mesh, Object3D, PerspectiveCamera, Sphere, Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { hideUnreflected, mirrorCandidates, openWaterMargin, openWaterOf, type OpenWater } from "./lakeMirror";

const water: OpenWater = { level: -10, minX: -100, maxX: 60, minZ: -200, maxZ: 50 };

function viewer(x: number, y: number, z: number): PerspectiveCamera {
  const camera = new PerspectiveCamera();
  camera.position.set(x, y, z);
  camera.updateMatrixWorld();
  return camera;
}

function candidate(x: number, y: number, z: number, radius = 0) {
  const object = new Object3D();
  object.name = `${x},${y},${z}`;
  return { object, bounds: new Sphere(new Vector3(x, y, z), radius) };
}

describe("the lake mirror's pass", () => {
  it("outlines the grid's wet vertices, widened by a cell and the ripples' margin", () => {
    const positions = [0, 5, 0, -30, -12, 4, 20, -11, -8, 90, -9, 90, 100, -20, -100].slice(0, 12);
    expect(openWaterOf(positions, -10, 3.5)).toEqual({ level: -10, minX: -30 - 3.5 - openWaterMargin, maxX: 20 + 3.5 + openWaterMargin, minZ: -8 - 3.5 - openWaterMargin, maxZ: 4 + 3.5 + openWaterMargin });
    expect(openWaterOf([0, 5, 0, 1, -10, 1], -10, 3.5)).toBeNull();
  });

  it("hides a point exactly when its line to the mirrored eye crosses the lake plane outside the open water", () => {
    const eyes = [viewer(-20, 30, -60), viewer(200, 60, 150), viewer(-300, 15, -300)];
    let hidden = 0;
    let kept = 0;
    for (const camera of eyes) {
      const mirrored = camera.position.clone().setY(2 * water.level - camera.position.y);
      const points = Array.from({ length: 400 }, (_, i) => candidate(((i * 97) % 900) - 450, -5 + ((i * 13) % 120), ((i * 61) % 900) - 450));
      const out = new Set(hideUnreflected(points, water, camera));
      for (const { object, bounds } of points) {
        const p = bounds.center;
        const t = (water.level - mirrored.y) / (p.y - mirrored.y);
        const x = mirrored.x + t * (p.x - mirrored.x);
        const z = mirrored.z + t * (p.z - mirrored.z);
        const shows = x >= water.minX && x <= water.maxX && z >= water.minZ && z <= water.maxZ;
        expect(out.has(object)).toBe(!shows);
        expect(object.visible).toBe(shows);
        if (shows) kept++;
        else hidden++;
      }
    }
    expect(hidden).toBeGreaterThan(0);
    expect(kept).toBeGreaterThan(0);
  });

  it("keeps what reaches into the view with its bounds, what is hidden already, and all for an eye at or below the water", () => {
    const camera = viewer(-20, 30, -60);
    // A point far out beside the lake is hidden; the same place with a wide sphere reaching over it is not.
    const [narrow, wide] = [candidate(-400, 20, -60), candidate(-400, 20, -60, 400)];
    expect(hideUnreflected([narrow, wide], water, camera)).toEqual([narrow.object]);
    const off = candidate(-400, 20, -60);
    off.object.visible = false;
    expect(hideUnreflected([off], water, camera)).toEqual([]);
    for (const y of [-10, -30]) expect(hideUnreflected([candidate(-400, 20, -60)], water, viewer(-20, y, -60))).toEqual([]);
  });

  it("bounds each candidate by its world box", () => {
    const group = new Group();
    group.position.set(10, 0, 0);
    group.add(new Mesh(new BoxGeometry(2, 2, 2)));
    group.updateMatrixWorld(true);
    const [only] = mirrorCandidates([group]);
    expect(only!.object).toBe(group);
    expect(only!.bounds.center.toArray()).toEqual([10, 0, 0]);
    expect(only!.bounds.radius).toBeCloseTo(Math.sqrt(3), 9);
  });
});
