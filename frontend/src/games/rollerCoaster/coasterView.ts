// One frame of the ride: the car on the track, the camera seated in it and
// lifted clear of nearby track, the head's look turn, the treasures' bob,
// spin, pulse and collection bursts, which treasure the view rests on, the
// direction hint for the next one, and the render. Everything animates on
// the ride time, so it all stands still while the ride clock does.
import { Matrix4, Vector3 } from "three";
import type { CoasterObstruction, CoasterScene, CoasterTreasureBurst, CoasterTreasureVisual } from "./scene";
import { rolledFrame } from "./scene";
import { coasterDirectionHint, type CoasterModeId, type CoasterTrackFrame } from "./rules";

export interface CoasterFrameInput {
  mode: CoasterModeId;
  progress: number;
  elapsedSeconds: number;
  headYaw: number;
  headPitch: number;
  playing: boolean;
  focusedTreasureId?: string | undefined;
  collectedTreasureIds: ReadonlySet<string>;
}

export interface CoasterFrameResult {
  focusedTreasureId?: string;
  direction?: string;
}

export const focusAcquireDegrees = 8.6;
export const focusKeepDegrees = 11.2;
export const focusNearMeters = 5;
export const focusFarMeters = 520;
export const collectionFadeSeconds = 0.7;
export const burstSeconds = 1.15;
export const hintLookBack = 0.07;
export const hintRangeMeters = 180;
/** Spheres of the car's own track within this arc length (m) of the car never lift the eye. */
export const ownTrackWindowMeters = 12;

const acquireCos = Math.cos((focusAcquireDegrees * Math.PI) / 180);
const keepCos = Math.cos((focusKeepDegrees * Math.PI) / 180);

/**
 * Lifts the eye E (in place) along the track normal over the obstruction
 * spheres inside the 2.8 m window ahead along the view line o. Spheres of the
 * car's own track within 12 m of arc length of the car (both ways, wrapping
 * at the lap) are passed over; another stretch passing there still lifts it.
 * Returns the lift in metres.
 */
export function liftCoasterEye(
  eye: Vector3,
  view: Vector3,
  normal: Vector3,
  spheres: readonly CoasterObstruction[],
  carProgress: number,
  routeLength: number,
  relative = new Vector3(),
  projection = new Vector3(),
): number {
  let lift = 0;
  for (const sphere of spheres) {
    let gap = Math.abs(sphere.progress - carProgress) % 1;
    gap = Math.min(gap, 1 - gap) * routeLength;
    if (gap <= ownTrackWindowMeters) continue;
    relative.subVectors(sphere.center, eye);
    const a = relative.dot(view);
    if (!(a > 0 && a < 2.8)) continue;
    const s = projection.copy(relative).addScaledVector(view, -a).length();
    const clearance = sphere.radius + 1.68;
    if (s < clearance) {
      const step = clearance - s + 0.06;
      eye.addScaledVector(normal, step);
      lift += step;
    }
  }
  return lift;
}

export interface FocusCandidate {
  id: string;
  position: Vector3;
}

/**
 * The treasure the view rests on: the one nearest the view centre inside its
 * cone (8.6° to acquire, 11.2° for the one already in focus), between 5 and
 * 520 m away; on an exact tie the earlier one.
 */
export function coasterFocusTreasure(cameraPosition: Vector3, forward: Vector3, candidates: readonly FocusCandidate[], focusedId: string | undefined, to = new Vector3()): string | undefined {
  let best = -1;
  let chosen: string | undefined;
  for (const c of candidates) {
    to.subVectors(c.position, cameraPosition);
    const dist = to.length();
    if (dist < focusNearMeters || dist > focusFarMeters) continue;
    const cos = forward.dot(to) / dist;
    const limit = c.id === focusedId ? keepCos : acquireCos;
    if (cos > limit && cos > best) {
      best = cos;
      chosen = c.id;
    }
  }
  return chosen;
}

/** Places burst sparkles and ring for an age in seconds (negative: hidden). */
export function animateBurst(burst: CoasterTreasureBurst, age: number): void {
  const visible = age >= 0 && age < burstSeconds;
  burst.burst.visible = visible;
  burst.ring.visible = visible;
  if (!visible) return;
  const q = age / burstSeconds;
  for (let n = 0; n < 28; n++) {
    const R = (1 - (1 - q) ** 2) * (2.1 + 0.65 * (n % 5));
    const a = 2.39996 * n;
    burst.points[3 * n] = R * Math.cos(a);
    burst.points[3 * n + 1] = ((2.3 * (n % 7)) / 6 + 0.6) * R - 2 * age * age;
    burst.points[3 * n + 2] = R * Math.sin(a);
  }
  const attribute = burst.burst.geometry.attributes.position;
  if (attribute) attribute.needsUpdate = true;
  (burst.burst.material as { opacity: number }).opacity = 0.95 * (1 - q);
  burst.ring.scale.setScalar(1 + 7 * age);
  (burst.ring.material as { opacity: number }).opacity = 0.72 * (1 - q);
}

const frame: CoasterTrackFrame = { point: new Vector3(), tangent: new Vector3(), side: new Vector3(), normal: new Vector3() };
const basis = new Matrix4();
const back = new Vector3();
const aim = new Vector3();
const eye = new Vector3();
const view = new Vector3();
const worldUp = new Vector3();
const candidates: FocusCandidate[] = [];

function animateTreasure(world: CoasterScene, t: CoasterTreasureVisual, burst: CoasterTreasureBurst | undefined, input: CoasterFrameInput): void {
  const time = input.elapsedSeconds;
  const collected = input.collectedTreasureIds.has(t.id);
  if (collected && t.collectedAt === undefined) t.collectedAt = time;
  if (!collected) delete t.collectedAt;
  const f = collected ? Math.min(1, (time - (t.collectedAt ?? time)) / collectionFadeSeconds) : 0;
  if (burst) animateBurst(burst, collected ? time - (t.collectedAt ?? time) : -1);
  t.group.visible = f < 1;
  if (!t.group.visible) return;
  t.group.position.copy(t.basePosition);
  t.group.position.y += 0.19 * Math.sin(2.2 * time + t.spinOffset) + 4 * f;
  t.group.rotation.set(0, 1.8 * time + t.spinOffset, 0);
  const d = t.group.position.distanceTo(world.camera.position);
  const golden = t.kind === "golden";
  const g = golden ? 0.021 : 0.018;
  const m = golden ? 4.5 : 4.1;
  t.group.scale.setScalar(Math.min(m, Math.max(t.baseScale, t.baseScale + d * g)) * (1 - 0.94 * f));
  const focused = t.id === input.focusedTreasureId;
  t.markerMaterial.opacity = focused ? 0.76 : 0.32 + 0.08 * Math.sin(2.4 * time + t.spinOffset);
  t.beaconMaterial.opacity = collected ? 0.9 * (1 - f) : focused ? 0.58 : 0.36 + 0.06 * Math.sin(1.7 * time + t.spinOffset);
}

/** Seats the camera for the frame: eye, lift, look turn. Returns the lift (m). */
export function seatCoasterCamera(world: CoasterScene, input: CoasterFrameInput): number {
  rolledFrame(world.route, input.mode, input.progress, frame);
  const car = world.rideCar;
  car.position.copy(frame.point).addScaledVector(frame.normal, 0.16);
  basis.makeBasis(frame.side, frame.normal, back.copy(frame.tangent).negate());
  car.quaternion.setFromRotationMatrix(basis);
  eye.copy(frame.point).addScaledVector(frame.normal, 1.34).addScaledVector(frame.tangent, 0.76);
  aim.copy(frame.point).addScaledVector(frame.normal, 1.28).addScaledVector(frame.tangent, 48);
  view.subVectors(aim, eye).normalize();
  const lift = liftCoasterEye(eye, view, frame.normal, world.cameraObstructions, input.progress, world.routeLength, world.scratch.relative, world.scratch.projection);
  const camera = world.camera;
  camera.position.copy(eye);
  camera.up.copy(worldUp.copy(frame.normal));
  camera.lookAt(aim);
  camera.rotateY((-input.headYaw * Math.PI) / 180);
  camera.rotateX((input.headPitch * Math.PI) / 180);
  camera.updateMatrixWorld();
  return lift;
}

/**
 * The light mode's static sun shadow: asks for the shadow map to be drawn
 * again when the treasures shown differ from those it was drawn with (the
 * first frame, a treasure gone, a new ride). Nothing where it is drawn every frame.
 */
export function refreshCoasterShadow(world: Pick<CoasterScene, "renderer" | "treasures" | "staticShadow">): void {
  const shadow = world.staticShadow;
  if (!shadow) return;
  let casters = 0;
  for (const t of world.treasures) if (t.group.visible) casters++;
  if (casters === shadow.casters) return;
  shadow.casters = casters;
  world.renderer.shadowMap.needsUpdate = true;
}

/** Draws one frame of the ride and reports the focus and the hint. */
export function renderCoasterFrame(world: CoasterScene, input: CoasterFrameInput): CoasterFrameResult {
  seatCoasterCamera(world, input);
  const camera = world.camera;
  world.lake.update(input.elapsedSeconds);
  world.treasures.forEach((t, k) => animateTreasure(world, t, world.bursts[k], input));

  const result: CoasterFrameResult = {};
  if (input.playing) {
    const forward = camera.getWorldDirection(world.scratch.viewDirection);
    candidates.length = 0;
    // Treasures hang directly under the scene root: their position is their world position.
    for (const t of world.treasures) if (!input.collectedTreasureIds.has(t.id)) candidates.push({ id: t.id, position: t.group.position });
    const focused = coasterFocusTreasure(camera.position, forward, candidates, input.focusedTreasureId, world.scratch.targetDirection);
    if (focused !== undefined) result.focusedTreasureId = focused;
  }

  let next: CoasterTreasureVisual | undefined;
  let nearest = Infinity;
  for (const t of world.treasures) {
    if (input.collectedTreasureIds.has(t.id) || t.routeProgress < input.progress - hintLookBack) continue;
    const gap = Math.abs(t.routeProgress - input.progress);
    if (gap < nearest) {
      nearest = gap;
      next = t;
    }
  }
  if (next && next.basePosition.distanceTo(camera.position) <= hintRangeMeters) {
    const local = world.scratch.relative.copy(next.basePosition);
    camera.worldToLocal(local);
    result.direction = coasterDirectionHint(local.x, local.y, local.z);
  }

  refreshCoasterShadow(world);
  world.renderer.render(world.scene, camera);
  return result;
}
