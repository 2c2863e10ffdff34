// Polylines in the plane: length, the point at a travelled distance and the
// distance of a point to the line.
import { clamp } from "./scalar";
import type { Vec2 } from "./vector";

/** Distance of `p` to the segment a–b. */
export function distanceToSegment(p: Vec2, a: Vec2, b: Vec2): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared === 0 ? 0 : clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0, 1);
  return Math.hypot(p.x - (a.x + dx * t), p.y - (a.y + dy * t));
}

/** Distance of `p` to the nearest segment of the polyline; 0 when there is no segment. */
export function distanceToPolyline(p: Vec2, points: readonly Vec2[]): number {
  if (points.length < 2) return 0;
  let best = Infinity;
  for (let i = 1; i < points.length; i += 1) best = Math.min(best, distanceToSegment(p, points[i - 1]!, points[i]!));
  return best;
}

/** Total length of the polyline. */
export function polylineLength(points: readonly Vec2[]): number {
  let total = 0;
  for (let i = 1; i < points.length; i += 1) total += Math.hypot(points[i]!.x - points[i - 1]!.x, points[i]!.y - points[i - 1]!.y);
  return total;
}

/** The point `distance` along the polyline, held at its ends. */
export function pointAlongPolyline(points: readonly Vec2[], distance: number): Vec2 {
  if (points.length === 0) return { x: 0, y: 0 };
  if (distance <= 0 || points.length === 1) return points[0]!;
  let left = distance;
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1]!;
    const b = points[i]!;
    const segment = Math.hypot(b.x - a.x, b.y - a.y);
    if (left <= segment && segment > 0) {
      const t = left / segment;
      return { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t };
    }
    left -= segment;
  }
  return points[points.length - 1]!;
}
