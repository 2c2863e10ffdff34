import { describe, expect, it } from "vitest";
import { aircraftCollisionBodies, aircraftCollisionSpheres, aircraftIds, bodyToWorld, poseAxes, type FlightPose } from "./aircraftBodies";

const level: FlightPose = { x: 0, y: 0, z: 0, heading: 0, pitch: 0, bank: 0 };
const round = (v: number) => Math.round(v * 1e9) / 1e9 + 0;

describe("aircraftCollisionSpheres", () => {
  it("lays out the twin-prop's 23 spheres: fuselage, left wing and tail, right wing and tail", () => {
    const spheres = aircraftCollisionSpheres(level, "twinProp").map((s) => [round(s.x), round(s.y), round(s.z), s.radius]);
    const S = 8.5;
    const T = 6.8;
    const wing = (side: number) => [
      [side * S * 0.34, -0.2, -0.58, 0.86],
      [side * S * 0.34, -0.2, 0.52, 0.86],
      [side * S * 0.68, 0, -0.58, 0.86],
      [side * S * 0.68, 0, 0.52, 0.86],
      [side * S, 0, -0.58, 0.7],
      [side * S, 0, 0.52, 0.7],
      [side * 0.34 * S, 0.2, 0.76 * T, 0.66],
      [side * 0.5 * S, 0.2, 0.82 * T, 0.62],
    ];
    const expected = [
      [0, 0, 0, 1.15],
      [0, -1.45, -0.2, 0.72],
      [0, 1.7, 0, 0.62],
      [0, 0, -7.2, 0.82],
      [0, 0.08, -0.58 * 7.2, 1.02],
      [0, 0.1, 0.52 * T, 0.88],
      [0, 0.1, T, 0.72],
      ...wing(-1),
      ...wing(1),
    ].map((s) => s.map(round));
    expect(spheres).toEqual(expected);
  });

  it("turns with the heading: at π/2 the nose points to +x", () => {
    const nose = aircraftCollisionSpheres({ ...level, heading: Math.PI / 2 }, "twinProp")[3]!;
    expect([round(nose.x), round(nose.y), round(nose.z)]).toEqual([7.2, 0, 0]);
  });

  it("raises the right wing with a positive bank and the nose with a positive pitch", () => {
    const banked = aircraftCollisionSpheres({ ...level, bank: 0.3 }, "jetliner");
    expect(banked[19]!.y).toBeCloseTo(9.9 * Math.sin(0.3), 9);
    expect(banked[11]!.y).toBeCloseTo(-9.9 * Math.sin(0.3), 9);
    const pitched = aircraftCollisionSpheres({ ...level, pitch: 0.2 }, "fighter");
    expect(pitched[3]!.y).toBeCloseTo(9.1 * Math.sin(0.2), 9);
  });

  it.each(aircraftIds)("gives %s 23 spheres sized from its body", (id) => {
    const spheres = aircraftCollisionSpheres({ x: 10, y: 200, z: -30, heading: 1, pitch: 0.1, bank: -0.4 }, id);
    expect(spheres).toHaveLength(23);
    const body = aircraftCollisionBodies[id];
    const centre = spheres[0]!;
    expect(Math.hypot(spheres[3]!.x - centre.x, spheres[3]!.y - centre.y, spheres[3]!.z - centre.z)).toBeCloseTo(body.noseLength, 9);
    expect(Math.hypot(spheres[12]!.x - centre.x, spheres[12]!.y - centre.y, spheres[12]!.z - centre.z)).toBeCloseTo(Math.hypot(body.halfSpan, 0.52), 9);
  });
});

describe("pose axes", () => {
  it("are orthonormal for any pose, and bodyToWorld puts the nose along the forward vector", () => {
    const pose = { x: 1, y: 2, z: 3, heading: 2.1, pitch: -0.4, bank: 0.7 };
    const { right, up, forward } = poseAxes(pose);
    const dot = (a: number[], b: number[]) => a[0]! * b[0]! + a[1]! * b[1]! + a[2]! * b[2]!;
    expect(dot(right, up)).toBeCloseTo(0, 12);
    expect(dot(right, forward)).toBeCloseTo(0, 12);
    expect(dot(up, forward)).toBeCloseTo(0, 12);
    for (const v of [right, up, forward]) expect(dot(v, v)).toBeCloseTo(1, 12);
    const nose = bodyToWorld({ x: 0, y: 0, z: -5 }, pose);
    expect([nose.x - 1, nose.y - 2, nose.z - 3].map((v, i) => v / 5 - forward[i]!).every((v) => Math.abs(v) < 1e-12)).toBe(true);
  });
});
