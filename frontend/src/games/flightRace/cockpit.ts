// The pilot's-eye view: a fixed eye point per aircraft, its field of view,
// and the nearly invisible glass pane that stays in front of the camera. No
// cockpit interior is drawn; the player's own model is hidden meanwhile.
import { DoubleSide, Group, Matrix4, Mesh, MeshBasicMaterial, PlaneGeometry, Vector3, type Object3D, type PerspectiveCamera } from "three";
import { clamp } from "../../math";
import type { AircraftId } from "../world/index";
import { aircraftCatalogue } from "./aircraft";

export interface CockpitEye {
  /** Metres above the aircraft's origin. */
  height: number;
  /** Metres ahead along the nose. */
  forward: number;
  /** Metres to the right (negative: the left seat). */
  lateral: number;
  /** Degrees. */
  fov: number;
}

export const cockpitCameras: Readonly<Record<AircraftId, CockpitEye>> = {
  twinProp: { height: 1.46, forward: 0.92, lateral: -0.34, fov: 67 },
  helicopter: { height: 1.42, forward: 0.46, lateral: -0.38, fov: 73 },
  jetliner: { height: 1.68, forward: 1.34, lateral: 0, fov: 70 },
  fighter: { height: 1.12, forward: 1.42, lateral: 0, fov: 75 },
  seaplane: { height: 1.42, forward: 0.9, lateral: 0, fov: 67 },
};

export type CameraMode = "chase" | "cockpit";

export interface PilotEyeView {
  group: Group;
  ready: Promise<void>;
}

export function buildCockpit(id: AircraftId): PilotEyeView {
  const group = new Group();
  group.name = `valley-flight-${id}-pilot-eye-view`;
  group.visible = false;
  group.frustumCulled = false;
  Object.assign(group.userData, { licensedCockpit: true, pilotEyeOnly: true, assetReady: true });
  const glass = new Mesh(
    new PlaneGeometry(1.5, 1),
    new MeshBasicMaterial({ color: 0xdff7ff, opacity: 0.018, transparent: true, side: DoubleSide, depthTest: false, depthWrite: false, toneMapped: false }),
  );
  glass.name = "valley-flight-ultra-thin-pilot-eye-glass";
  glass.position.z = -0.5;
  glass.renderOrder = 40;
  glass.frustumCulled = false;
  glass.userData.ultraThinCockpitGlass = true;
  group.add(glass);
  return { group, ready: Promise.resolve() };
}

/** Puts the pilot-eye group on the camera, so the pane stays fixed in view. */
export function animateCockpit(cockpit: PilotEyeView, camera: PerspectiveCamera): void {
  camera.updateMatrixWorld();
  camera.matrixWorld.decompose(cockpit.group.position, cockpit.group.quaternion, new Vector3());
}

/** The cockpit view shows in cockpit mode except in the crashed phase (the crash camera takes over). */
export const cockpitViewActive = (mode: CameraMode, phase: string): boolean => mode === "cockpit" && phase !== "crashed";

/** Target field of view: the eye's, widened with speed and bank. */
export function cockpitFovTarget(id: AircraftId, bank: number): number {
  const boost = clamp((aircraftCatalogue[id].speed - 38) / 50, 0, 1) * 6.7;
  return cockpitCameras[id].fov + 0.45 * boost + 1.2 * Math.abs(bank);
}

/**
 * Moves the camera's field of view toward a target. The smoothed value is
 * kept on the camera (`userData.smoothedFov`); the projection takes it only
 * once it differs from the applied one by more than 0.01°, so it still
 * settles on the target instead of stalling a step short.
 */
export function approachFov(camera: PerspectiveCamera, target: number, dt: number): void {
  const current = typeof camera.userData.smoothedFov === "number" ? (camera.userData.smoothedFov as number) : camera.fov;
  const next = current + (target - current) * (1 - Math.exp(-3.4 * Math.max(0, dt)));
  camera.userData.smoothedFov = next;
  if (Math.abs(next - camera.fov) > 0.01) {
    camera.fov = next;
    camera.updateProjectionMatrix();
  }
}

const offset = new Vector3();
const look = new Vector3();
const rotation = new Matrix4();

/**
 * One frame of the flight view's cockpit part (after the aircraft's pose is
 * applied to its group): shows or hides the player's model and the pane, and
 * in the cockpit view places the camera at the eye with the world's up.
 */
export function updateCockpitView(input: {
  mode: CameraMode;
  phase: string;
  aircraft: AircraftId;
  aircraftGroup: Object3D;
  cockpit: PilotEyeView;
  camera: PerspectiveCamera;
  bank: number;
  dt: number;
}): boolean {
  const active = cockpitViewActive(input.mode, input.phase);
  input.aircraftGroup.visible = !active;
  input.cockpit.group.visible = active;
  if (!active) return false;
  const eye = cockpitCameras[input.aircraft];
  const g = input.aircraftGroup;
  rotation.makeRotationFromQuaternion(g.quaternion);
  offset.set(eye.lateral, eye.height, -eye.forward).applyMatrix4(rotation).add(g.position);
  look.set(eye.lateral, 0.7 * eye.height, -90).applyMatrix4(rotation).add(g.position);
  input.camera.position.copy(offset);
  input.camera.up.set(0, 1, 0);
  input.camera.lookAt(look);
  approachFov(input.camera, cockpitFovTarget(input.aircraft, input.bank), input.dt);
  animateCockpit(input.cockpit, input.camera);
  return true;
}
