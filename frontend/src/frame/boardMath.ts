// Pure functions that put head angles on a board and rate a motion series.
import { clamp } from "../math";
import type { AngleTriple, ComfortRange } from "../input/types";

/** A point on a board in percent: 50/50 is the centre, x grows rightwards and y downwards. */
export interface BoardPoint {
  x: number;
  y: number;
}

export interface SmoothnessPoint {
  at: number;
  angles: AngleTriple;
}

/** 0–100 smoothness of an angle series: 100 for steady motion (or too few points), lower for jerky speed changes. */
export function pointSeriesSmoothness(points: readonly SmoothnessPoint[]): number {
  if (points.length < 4) return 100;
  const speeds: number[] = [];
  for (let i = 1; i < points.length; i++) {
    const a = points[i - 1];
    const b = points[i];
    const dt = Math.max(1, b.at - a.at) / 1000;
    speeds.push(Math.hypot(b.angles.yaw - a.angles.yaw, b.angles.pitch - a.angles.pitch, b.angles.roll - a.angles.roll) / dt);
  }
  const mean = speeds.reduce((s, v) => s + v, 0) / speeds.length;
  if (mean < 0.01) return 100;
  let change = 0;
  for (let i = 1; i < speeds.length; i++) change += Math.abs(speeds[i] - speeds[i - 1]);
  const d = change / (speeds.length - 1);
  return Math.round(clamp(100 - (d / mean) * 45, 0, 100) * 10) / 10;
}

/** Head angles to a board point: the full comfortable range reaches 15 and 85, the point stays within 8..92. */
export function poseToDotPoint(angles: AngleTriple, comfortRange: ComfortRange): BoardPoint {
  const nx = angles.yaw < 0 ? angles.yaw / Math.max(5, comfortRange.yawLeft) : angles.yaw / Math.max(5, comfortRange.yawRight);
  const ny = angles.pitch < 0 ? angles.pitch / Math.max(5, comfortRange.pitchDown) : angles.pitch / Math.max(5, comfortRange.pitchUp);
  return { x: clamp(50 + nx * 35, 8, 92), y: clamp(50 - ny * 35, 8, 92) };
}

/** The head angle that drives a one-axis game: pitch for the bird canyon, yaw for the others. */
export function gameControlAngle(angles: AngleTriple, gameId: string): number {
  return gameId === "birdCanyon" ? angles.pitch : angles.yaw;
}
