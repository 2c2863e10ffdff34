// Bone look-up and posing shared by the rigged figures (the racer's rider
// and the skier): a bone by name or by the name the glTF loader makes of it,
// turning a bone so that its child points at a target, and two-bone inverse
// kinematics with a bend hint. Every helper updates the world matrices of
// the root it is given.
import { Quaternion, Vector3, type Object3D } from "three";

export const loaderNodeName = (name: string) => name.replace(/\s/g, "_").replace(/[.:/[\]]/g, "");

export function findRigBone(subtree: Object3D, ...names: string[]): Object3D | undefined {
  for (const name of names) {
    const found = subtree.getObjectByName(name) ?? subtree.getObjectByName(loaderNodeName(name));
    if (found) return found;
  }
  return undefined;
}

const worldPos = (o: Object3D) => o.getWorldPosition(new Vector3());
const worldRot = (o: Object3D) => o.getWorldQuaternion(new Quaternion());

export function aimBone(root: Object3D, moved: Object3D, child: Object3D, target: Vector3): void {
  const b = worldPos(moved);
  const u = worldPos(child).sub(b);
  const v = target.clone().sub(b);
  if (u.lengthSq() < 1e-8 || v.lengthSq() < 1e-8) return;
  const q = new Quaternion().setFromUnitVectors(u.normalize(), v.normalize());
  const world = q.multiply(worldRot(moved));
  const parentRot = moved.parent ? worldRot(moved.parent) : new Quaternion();
  moved.quaternion.copy(parentRot.invert().multiply(world));
  root.updateWorldMatrix(true, true);
}

export function solveTwoBoneIk(root: Object3D, upper: Object3D, middle: Object3D, end: Object3D, target: Vector3, hint: Vector3): void {
  const A = worldPos(upper);
  const B = worldPos(middle);
  const C = worldPos(end);
  const a = Math.max(0.001, A.distanceTo(B));
  const b = Math.max(0.001, B.distanceTo(C));
  const d = target.clone().sub(A);
  const f = Math.min(a + b - 0.001, Math.max(Math.abs(a - b) + 0.001, d.length()));
  const p = d.lengthSq() > 0 ? d.normalize() : new Vector3(0, -1, 0);
  const m = (a * a - b * b + f * f) / (2 * f);
  const h = Math.sqrt(Math.max(0, a * a - m * m));
  const g = hint.clone().sub(p.clone().multiplyScalar(hint.dot(p)));
  if (g.lengthSq() < 1e-8) g.set(0, -1, 0);
  const elbow = A.clone().addScaledVector(p, m).addScaledVector(g.normalize(), h);
  aimBone(root, upper, middle, elbow);
  aimBone(root, middle, end, target);
}
