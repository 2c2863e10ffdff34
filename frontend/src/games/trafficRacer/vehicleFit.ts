// Per-motorcycle fit tables, metres in the vehicle frame (x right, y up,
// z backwards; the front points to -z), degrees for the field of view.
// Pure data: the rider fit, the cockpit camera, the mirrors and the media
// generator (which builds the models so that these points line up) read it.
import type { MotorcycleId } from "./catalogue";

export type Point3 = readonly [number, number, number];

export interface RiderFitRow {
  seatY: number; seatZ: number; shoulderY: number; shoulderZ: number;
  handleX: number; handleY: number; handleZ: number; kneeX: number; kneeY: number; kneeZ: number;
}
export interface ArmFootFitRow { elbowOut: number; elbowDrop: number; elbowBack: number; leftFoot: Point3; rightFoot: Point3 }
export interface CockpitCameraRow { eyeY: number; eyeZ: number; lookY: number; lookZ: number; fov: number }
export interface HandGripRow { left: Point3; right: Point3; palmSetback: number; palmDrop: number; palmDirectionY: number; palmOutward: number }

const fit = (seatY: number, seatZ: number, shoulderY: number, shoulderZ: number, handleX: number, handleY: number, handleZ: number, kneeX: number, kneeY: number, kneeZ: number): RiderFitRow =>
  Object.freeze({ seatY, seatZ, shoulderY, shoulderZ, handleX, handleY, handleZ, kneeX, kneeY, kneeZ });

export const riderFitTables: Readonly<Record<MotorcycleId, RiderFitRow>> = Object.freeze({
  roadRacer: fit(0.897, 0.22, 1.42, -0.04, 0.4, 1.17, -0.32, 0.32, 0.64, -0.04),
  supersport: fit(0.832, 0.22, 1.28, -0.22, 0.28, 0.95, -0.43, 0.31, 0.52, -0.08),
  underbone: fit(1.047, 0.26, 1.58, 0.04, 0.434, 1.223, -0.139, 0.23, 0.75, 0.06),
  streetNaked: fit(0.911, 0.16, 1.45, -0.02, 0.3, 1.178, -0.288, 0.27, 0.64, -0.02),
  retroClassic: fit(0.979, 0.3, 1.5, -0.13, 0.41, 1.284, -0.39, 0.27, 0.69, 0.07),
  grandTourer: fit(0.758, 0.27, 1.44, 0.02, 0.49, 1.5, -0.22, 0.35, 0.57, 0.03),
});

const arm = (elbowOut: number, elbowDrop: number, elbowBack: number, leftFoot: Point3, rightFoot: Point3): ArmFootFitRow =>
  Object.freeze({ elbowOut, elbowDrop, elbowBack, leftFoot, rightFoot });

export const riderArmFootFit: Readonly<Record<MotorcycleId, ArmFootFitRow>> = Object.freeze({
  roadRacer: arm(0.055, -0.4, 0.13, [-0.25, 0.395, 0.09], [0.25, 0.395, 0.09]),
  supersport: arm(0.075, -0.24, 0.13, [-0.247, 0.435, 0.31], [0.247, 0.435, 0.31]),
  underbone: arm(0.035, -0.46, 0.12, [-0.203, 0.475, 0.425], [0.176, 0.33, 0.19]),
  streetNaked: arm(0.055, -0.34, 0.16, [-0.225, 0.497, 0.35], [0.23, 0.497, 0.35]),
  retroClassic: arm(0.055, -0.34, 0.17, [-0.275, 0.46, 0.27], [0.275, 0.46, 0.27]),
  grandTourer: arm(0.045, -0.44, 0.14, [-0.329, 0.423, -0.235], [0.317, 0.422, -0.235]),
});

const cam = (eyeY: number, eyeZ: number, lookY: number, lookZ: number, fov: number): CockpitCameraRow => Object.freeze({ eyeY, eyeZ, lookY, lookZ, fov });

export const cockpitCameraFit: Readonly<Record<MotorcycleId, CockpitCameraRow>> = Object.freeze({
  roadRacer: cam(1.44, 0.12, 0.76, -6.2, 69),
  supersport: cam(1.24, -0.08, 0.67, -6.7, 72),
  underbone: cam(1.39, 0.08, 0.72, -5.8, 68),
  streetNaked: cam(1.43, 0.02, 0.75, -6.1, 70),
  retroClassic: cam(1.48, 0.2, 0.8, -5.8, 67),
  grandTourer: cam(1.39, 0.47, 0.88, -5.5, 68),
});

const grip = (left: Point3, right: Point3, palmSetback: number, palmDrop: number, palmDirectionY: number, palmOutward: number): HandGripRow =>
  Object.freeze({ left, right, palmSetback, palmDrop, palmDirectionY, palmOutward });

export const handGripPoints: Readonly<Record<MotorcycleId, HandGripRow>> = Object.freeze({
  roadRacer: grip([-0.3586, 1.1635, -0.2828], [0.3586, 1.1635, -0.2828], 0, -0.018, -0.1, 0.328),
  supersport: grip([-0.2757, 0.9598, -0.3952], [0.2757, 0.9598, -0.3952], 0, -0.016, -0.08, 0.392),
  underbone: grip([-0.4341, 1.223, -0.1387], [0.4069, 1.2231, -0.1387], 0, -0.016, -0.1, 0.527),
  streetNaked: grip([-0.2962, 1.178, -0.2878], [0.3007, 1.178, -0.2878], 0, -0.018, -0.1, 0.266),
  retroClassic: grip([-0.41, 1.284, -0.3895], [0.4101, 1.284, -0.3895], 0, -0.018, -0.1, 0.225),
  grandTourer: grip([-0.3292, 1.4286, -0.2265], [0.3294, 1.4273, -0.2259], 0, -0.02, -0.08, 0.227),
});

/** Live mirror glass (right-hand centre; the left one sits at -x). */
export interface MirrorGlassRow { x: number; y: number; z: number; width: number; height: number; normal: Point3 | null; accessory: boolean }
const glassRow = (x: number, y: number, z: number, width: number, height: number, normal: Point3 | null): MirrorGlassRow =>
  Object.freeze({ x, y, z, width, height, normal, accessory: normal === null });

export const mirrorGlassFrames: Readonly<Record<MotorcycleId, MirrorGlassRow>> = Object.freeze({
  roadRacer: glassRow(0.34573, 1.34068, -0.24869, 0.148, 0.077, [0.3614, 0.0001, 0.9324]),
  supersport: glassRow(0.34451, 1.06498, -0.64969, 0.118, 0.057, [0.557, 0.46, 0.692]),
  underbone: glassRow(0.59, 1.43, -0.64, 0.148, 0.108, null),
  streetNaked: glassRow(0.5, 1.35, -0.43, 0.148, 0.104, null),
  retroClassic: glassRow(0.58, 1.54, -0.61, 0.148, 0.104, null),
  grandTourer: glassRow(0.30163, 1.30292, -0.23679, 0.132, 0.081, [0.0538, -0.0367, 0.9979]),
});
