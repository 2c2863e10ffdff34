// The light mode's lake mirror draws only what the water can show: a point
// above the lake appears in it only where the line from the mirrored eye to
// the point crosses open water. Whatever lies wholly outside the pyramid
// from the mirrored eye through the open water's outline (with a margin for
// the ripples' offset) is left out of the mirror's pass.
import { Box3, Plane, Sphere, Vector3, type Camera, type Object3D } from "three";

/** The open water's outline on the lake plane (m), as the floor's vertices below the lake level mark it. */
export interface OpenWater {
  level: number;
  minX: number;
  maxX: number;
  minZ: number;
  maxZ: number;
}

/** How far (m) the ripples may carry a reflection past the open water's outline. */
export const openWaterMargin = 12;

/**
 * The outline of the grid's vertices (x, y, z triples) lying below `level`,
 * widened by `cell` (the grid's spacing: the shore runs between the last
 * wet vertex and the next) and the ripples' margin; null when none is wet.
 */
export function openWaterOf(positions: ArrayLike<number>, level: number, cell: number): OpenWater | null {
  let minX = Infinity;
  let maxX = -Infinity;
  let minZ = Infinity;
  let maxZ = -Infinity;
  for (let i = 0; i + 2 < positions.length; i += 3) {
    if (positions[i + 1]! >= level) continue;
    const x = positions[i]!;
    const z = positions[i + 2]!;
    minX = Math.min(minX, x);
    maxX = Math.max(maxX, x);
    minZ = Math.min(minZ, z);
    maxZ = Math.max(maxZ, z);
  }
  if (minX > maxX) return null;
  const pad = cell + openWaterMargin;
  return { level, minX: minX - pad, maxX: maxX + pad, minZ: minZ - pad, maxZ: maxZ + pad };
}

/** A candidate for leaving out: the object and its world bounding sphere (it does not move). */
export interface MirrorCandidate {
  object: Object3D;
  bounds: Sphere;
}

/** Candidates for `objects`, each bounded by its world box (update the world matrices first). */
export function mirrorCandidates(objects: readonly Object3D[]): MirrorCandidate[] {
  const box = new Box3();
  return objects.map((object) => ({ object, bounds: box.setFromObject(object).getBoundingSphere(new Sphere()) }));
}

const eye = new Vector3();
const corners = [new Vector3(), new Vector3(), new Vector3(), new Vector3()];
const sides = [new Plane(), new Plane(), new Plane(), new Plane()];
const inside = new Vector3();

/**
 * Hides each visible candidate the water cannot show to a viewer at
 * `camera`, and returns those it hid (to be shown again after the mirror's
 * pass). A viewer at or below the water hides nothing.
 */
export function hideUnreflected(candidates: readonly MirrorCandidate[], water: OpenWater, camera: Camera, hidden: Object3D[] = []): Object3D[] {
  hidden.length = 0;
  eye.setFromMatrixPosition(camera.matrixWorld);
  if (eye.y <= water.level) return hidden;
  // The mirrored eye, and the pyramid from it through the open water.
  eye.y = 2 * water.level - eye.y;
  corners[0]!.set(water.minX, water.level, water.minZ);
  corners[1]!.set(water.maxX, water.level, water.minZ);
  corners[2]!.set(water.maxX, water.level, water.maxZ);
  corners[3]!.set(water.minX, water.level, water.maxZ);
  inside.set((water.minX + water.maxX) / 2, water.level + 1, (water.minZ + water.maxZ) / 2);
  for (let i = 0; i < 4; i++) {
    const side = sides[i]!.setFromCoplanarPoints(eye, corners[i]!, corners[(i + 1) % 4]!);
    if (side.distanceToPoint(inside) < 0) side.negate();
  }
  for (const { object, bounds } of candidates) {
    if (!object.visible) continue;
    if (sides.some((side) => side.distanceToPoint(bounds.center) < -bounds.radius)) {
      object.visible = false;
      hidden.push(object);
    }
  }
  return hidden;
}
