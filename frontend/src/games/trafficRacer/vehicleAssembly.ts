// The participant's motorcycle with its rider and mirrors, and one visual per
// traffic vehicle, assembled from the loaded models with the rig toolbox. The
// frame update only moves, turns and shows what is built here. A motorcycle
// is swapped whole, newest request wins, and its shaders are compiled before
// it shows; traffic visuals are rebuilt only when a vehicle's type or livery
// changes, or when its model arrives after it was drawn as a shell.
import { BoxGeometry, Group, Mesh, MeshPhysicalMaterial, MeshStandardMaterial, Vector3, type Material, type Object3D } from "three";
import { clone as cloneSkinned } from "three/examples/jsm/utils/SkeletonUtils.js";
import { disposeObjectTree, racerOwnedFlag } from "../three/dispose";
import { compileInBackground } from "../three/compile";
import { renderQuality } from "../three/rasterizer";
import { motorcycleFor, trafficTypes, type MotorcycleId, type TrafficType } from "./catalogue";
import { createLiveMirrors, disposeLiveMirrors, extractSupersportMirrorSurfaces, warmUpLiveMirrors, type LiveMirrorSet } from "./liveMirrors";
import { createSourceGripRig, fitRiderToMotorcycle, type RiderRig } from "./riderRig";
import type { TrafficVehicle } from "./traffic";
import {
  loadMotorcycleModel,
  loadRiderModel,
  loadTrafficModel,
  motorcycleModelLift,
  motorcycleModelRoll,
  motorcycleModelYaw,
  trafficModelYaw,
  type RacerMaterialLibrary,
} from "./trafficRacerAssets";
import type { WorldAssets } from "./roadWorld";
import {
  addLiveryDecals,
  createProceduralTrafficShell,
  restyleTrafficModel,
  trafficLiveryFor,
  withDistanceLod,
  type TrafficLivery,
  type TrafficVehicleVisual as LodVisual,
} from "./trafficVisuals";
import { cockpitCameraFit } from "./vehicleFit";
import {
  applyMotorcycleFinishes,
  applyMotorcyclePaint,
  batchRigidMeshes,
  centreOnTyres,
  cloneMaterialsWithShadows,
  fitModelToLength,
  hideGrandTourerExtras,
  hideStands,
  keepSeparateKey,
  normaliseVehicleMaterials,
  rigMotorcycleWheels,
  rigTrafficWheels,
} from "./vehicleRig";
import type { RacerScene } from "./scene";

export const trafficTypeKeys: readonly TrafficType[] = Object.freeze(["sedan", "suv", "van", "bus", "truck"]);
const isTrafficType = (key: string): key is TrafficType => (trafficTypeKeys as readonly string[]).includes(key);

export interface LoadedRacerAssets {
  motorcycles: Partial<Record<MotorcycleId, Object3D>>;
  cars: Partial<Record<TrafficType, Object3D>>;
  rider?: Object3D;
  world: WorldAssets;
}

export interface PlayerMotorcycleVisual {
  group: Group;
  sourceBody?: Object3D;
  wheels: Object3D[];
  frontWheelSteering?: Object3D;
  wheelGroundOffset: number;
  cockpitOccluders: Mesh[];
  gripTargets: Object3D[];
  rider?: RiderRig;
  mirrors?: LiveMirrorSet;
}

export interface TrafficVehicleVisual extends LodVisual {
  turnSignals: { side: "left" | "right"; material: MeshStandardMaterial }[];
  /** Drawn as the procedural shell because the type's model was not loaded. */
  fromShell: boolean;
}

const materialsOf = (mesh: Mesh): Material[] => (Array.isArray(mesh.material) ? mesh.material : [mesh.material]);

export function createEmptyPlayerVisual(): PlayerMotorcycleVisual {
  const group = new Group();
  group.name = "traffic-racer-player-placeholder";
  group.position.set(0, 0.008, 3.8);
  return { group, wheels: [], wheelGroundOffset: 0, cockpitOccluders: [], gripTargets: [] };
}

export function applyMirrorGlassLook(model: Object3D): void {
  model.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    for (const m of materialsOf(mesh)) {
      const s = m as MeshStandardMaterial;
      if (!s.isMeshStandardMaterial) continue;
      if (!/mirror|miror|rear.?view/i.test(`${mesh.name} ${m.name}`)) continue;
      s.color.setHex(0x82949b);
      s.roughness = 0.07;
      s.metalness = 0.82;
      s.envMapIntensity = 1.18;
      const p = s as MeshPhysicalMaterial;
      if (p.isMeshPhysicalMaterial) {
        p.clearcoat = 1;
        p.clearcoatRoughness = 0.04;
      }
      s.needsUpdate = true;
    }
  });
}

export function prepareMotorcycleModel(scene: Object3D, id: MotorcycleId, textures: RacerMaterialLibrary["motorcyclePbr"]): Group {
  const clone = scene.clone(true);
  cloneMaterialsWithShadows(clone);
  hideStands(clone);
  if (id === "grandTourer") hideGrandTourerExtras(clone);
  applyMotorcycleFinishes(clone, id);
  applyMirrorGlassLook(clone);
  clone.rotation.y += motorcycleModelYaw[id];
  clone.rotation.z += motorcycleModelRoll[id];
  const length = motorcycleFor(id).length;
  fitModelToLength(clone, length);
  if (id === "retroClassic") centreOnTyres(clone);
  clone.position.y += motorcycleModelLift[id] * length;
  clone.updateWorldMatrix(false, true);
  if (id === "roadRacer" || id === "streetNaked") applyMotorcyclePaint(clone, id, textures);
  clone.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    for (const m of materialsOf(mesh)) {
      const p = m as MeshPhysicalMaterial;
      if (p.isMeshPhysicalMaterial && p.transmission > 0) {
        p.opacity = Math.min(p.opacity, 0.22);
        p.transmission = 0;
        p.transparent = true;
        p.depthWrite = false;
      }
    }
  });
  const group = new Group();
  group.name = `traffic-racer-${id}-body`;
  group.add(clone);
  return group;
}

export function createPlayerMotorcycle(assets: LoadedRacerAssets, id: MotorcycleId, textures: RacerMaterialLibrary["motorcyclePbr"]): PlayerMotorcycleVisual | undefined {
  const model = assets.motorcycles[id];
  if (!model || !assets.rider) return undefined;
  const group = new Group();
  group.name = `traffic-racer-player-${id}`;
  const body = prepareMotorcycleModel(model, id, textures);
  group.add(body);
  const rig = rigMotorcycleWheels(body, id);
  const surfaces = extractSupersportMirrorSurfaces(group, id);
  if (rig.frontSteering && rig.steeringAxis) rig.frontSteering.userData.steeringAxis = rig.steeringAxis.clone();
  const cockpitOccluders: Mesh[] = [];
  if (id === "roadRacer") {
    body.traverse((o) => {
      const mesh = o as Mesh;
      if (!mesh.isMesh) return;
      const name = (mesh.userData.sourceMeshName as string | undefined) ?? mesh.name;
      if (name.startsWith("VENTANA_1047_")) {
        mesh.userData[keepSeparateKey] = true;
        cockpitOccluders.push(mesh);
      }
    });
  }
  batchRigidMeshes(body);
  if (rig.frontSteering) batchRigidMeshes(rig.frontSteering);
  for (const w of rig.wheels) batchRigidMeshes(w);
  const rider = fitRiderToMotorcycle(group, { rider: assets.rider }, id, textures);
  const grips = createSourceGripRig(group, id, rig.frontSteering);
  const eye = cockpitCameraFit[id];
  const mirrors = createLiveMirrors(group, id, new Vector3(0, eye.eyeY, eye.eyeZ), rig.frontSteering, grips.gripTargets, surfaces, { light: renderQuality().software });
  group.userData.vehicleType = id;
  return {
    group,
    sourceBody: body,
    wheels: rig.wheels,
    frontWheelSteering: rig.frontSteering,
    wheelGroundOffset: -rig.wheelGroundY,
    cockpitOccluders,
    gripTargets: grips.gripTargets,
    rider,
    mirrors,
  };
}

/** The selected motorcycle and the rider, loaded together; rejects when either fails. */
export async function loadPlayerAssets(id: MotorcycleId): Promise<Pick<LoadedRacerAssets, "motorcycles" | "cars" | "rider">> {
  const [motorcycle, rider] = await Promise.all([loadMotorcycleModel(id), loadRiderModel()]);
  return { motorcycles: { [id]: motorcycle }, cars: {}, rider };
}

/** Loads a model into the scene's assets once; pending loads are shared per key and forgotten when they settle. */
export function ensureVehicleModel(R: RacerScene, key: MotorcycleId | TrafficType | "rider"): Promise<void> {
  const a = R.assets;
  if (a) {
    if (key === "rider" ? a.rider : isTrafficType(key) ? a.cars[key] : a.motorcycles[key as MotorcycleId]) return Promise.resolve();
  }
  const pending = R.assetPromises.get(key);
  if (pending) return pending;
  const load: Promise<Object3D> = key === "rider" ? loadRiderModel() : isTrafficType(key) ? loadTrafficModel(key) : loadMotorcycleModel(key as MotorcycleId);
  const promise = load
    .then((scene) => {
      const assets = R.assets;
      if (!assets || R.disposed) return;
      if (key === "rider") assets.rider = scene;
      else if (isTrafficType(key)) assets.cars[key] = scene;
      else assets.motorcycles[key as MotorcycleId] = scene;
    })
    .finally(() => {
      if (R.assetPromises.get(key) === promise) R.assetPromises.delete(key);
    });
  R.assetPromises.set(key, promise);
  return promise;
}

/** Frees a replaced visual: its materials, and only the geometries and colour maps it owns. */
export function disposeVisual(group: Object3D): void {
  disposeObjectTree(group, [], "ownedOnly");
}

function warmUp(R: RacerScene, v: PlayerMotorcycleVisual): Promise<unknown> {
  const parts = [v.sourceBody, v.rider?.root, v.rider?.cockpitRoot].filter((o): o is Object3D => !!o);
  const saved = parts.map((o) => o.visible);
  for (const o of parts) o.visible = true;
  let pending: Promise<unknown>;
  try {
    pending = v.mirrors
      ? warmUpLiveMirrors(v.mirrors, R.renderer, R.scene, v.group, R.camera)
      : compileInBackground(R.renderer, v.group, R.camera, R.scene);
  } catch (error) {
    pending = Promise.reject(error);
  } finally {
    parts.forEach((o, i) => (o.visible = saved[i]));
  }
  // A failed shader warm-up only costs a stall later; the motorcycle is shown.
  return pending.catch(() => undefined);
}

/**
 * Shows motorcycle `id`. Settles when it is shown or the request was
 * superseded; rejects with the loader's error when its model (or the rider)
 * cannot be loaded, leaving the old motorcycle in place.
 */
export async function setRacerPlayerVehicle(R: RacerScene, id: MotorcycleId, force = false): Promise<void> {
  if (R.playerType === id && !force && R.player.group.userData.vehicleType === id) {
    if (R.requestedPlayerType !== id) {
      R.vehicleRequestId++;
      R.requestedPlayerType = id;
    }
    return;
  }
  const r = ++R.vehicleRequestId;
  R.requestedPlayerType = id;
  const current = () => !R.disposed && R.vehicleRequestId === r;
  if (!R.assets) {
    await R.assetsSettled;
    if (!current() || !R.assets) return;
    return setRacerPlayerVehicle(R, id, true);
  }
  let v = createPlayerMotorcycle(R.assets, id, R.motorcyclePbr);
  if (!v) {
    await Promise.all([ensureVehicleModel(R, id), ensureVehicleModel(R, "rider")]);
    if (!current() || !R.assets) return;
    v = createPlayerMotorcycle(R.assets, id, R.motorcyclePbr);
    if (!v) return;
  }
  const old = R.player;
  old.group.removeFromParent();
  disposeLiveMirrors(old.mirrors);
  disposeVisual(old.group);
  R.player = v;
  R.playerType = id;
  R.poseLastTurn = Number.NaN;
  v.group.position.set(0, 0.008, 3.8);
  R.scene.add(v.group);
  normaliseVehicleMaterials(R.scene);
  await warmUp(R, v);
}

export function buildTrafficVehicleModel(assets: LoadedRacerAssets | undefined, vehicle: Pick<TrafficVehicle, "id" | "type">, livery: TrafficLivery): LodVisual & { fromShell: boolean } {
  const type = vehicle.type;
  const spec = trafficTypes[type];
  const model = assets?.cars[type];
  let visual: LodVisual;
  let fromShell = false;
  if (model && type !== "truck") {
    const group = new Group();
    const clone = cloneSkinned(model);
    cloneMaterialsWithShadows(clone);
    clone.rotation.y += trafficModelYaw[type];
    fitModelToLength(clone, spec.length);
    restyleTrafficModel(clone, type, livery);
    group.add(clone);
    const rig = rigTrafficWheels(clone, type);
    for (const child of group.children) child.position.y -= rig.wheelGroundY;
    batchRigidMeshes(clone);
    for (const w of rig.wheels) batchRigidMeshes(w);
    addLiveryDecals(group, type, livery);
    group.traverse((o) => {
      const mesh = o as Mesh;
      if (!mesh.isMesh) return;
      for (const m of materialsOf(mesh)) {
        const s = m as MeshStandardMaterial;
        if (!s.isMeshStandardMaterial) continue;
        s.envMapIntensity = Math.max(0.52, s.envMapIntensity);
        s.needsUpdate = true;
      }
    });
    visual = withDistanceLod({ group, wheels: rig.wheels as Object3D[] }, type, livery);
  } else {
    const shell = createProceduralTrafficShell(type, livery);
    addLiveryDecals(shell.group, type, livery);
    visual = withDistanceLod({ group: shell.group, wheels: shell.wheels as Object3D[] }, type, livery);
    fromShell = type !== "truck";
  }
  visual.group.userData.vehicleType = type;
  visual.group.userData.visualStyle = livery.key;
  return { ...visual, fromShell };
}

export function createTrafficVehicleVisual(assets: LoadedRacerAssets | undefined, vehicle: Pick<TrafficVehicle, "id" | "type">): TrafficVehicleVisual {
  const visual = buildTrafficVehicleModel(assets, vehicle, trafficLiveryFor(vehicle));
  const type = vehicle.type;
  const height = type === "bus" || type === "truck" ? 0.95 : type === "van" ? 0.82 : 0.68;
  const { width: w, length: ln } = trafficTypes[type];
  const turnSignals: TrafficVehicleVisual["turnSignals"] = [];
  for (const s of [-1, 1] as const) {
    const side = s < 0 ? "left" : "right";
    const material = new MeshStandardMaterial({ color: 0x6f3809, roughness: 0.28, metalness: 0.05, emissive: 0xff7800, emissiveIntensity: 0 });
    material.name = `traffic-racer-${side}-indicator`;
    turnSignals.push({ side, material });
    for (const [end, z] of [["front", -(ln / 2 + 0.015)], ["rear", ln / 2 + 0.015]] as const) {
      const box = new Mesh(indicatorGeometry(w), material);
      box.geometry.userData[racerOwnedFlag] = true;
      box.name = `traffic-racer-${side}-${end}-indicator`;
      box.position.set(s * w * 0.39, height, z);
      box.castShadow = false;
      box.receiveShadow = false;
      visual.detailGroup.add(box);
    }
  }
  return { ...visual, turnSignals };
}

const indicatorGeometry = (w: number) => new BoxGeometry(w * 0.095, 0.095, 0.05);

/**
 * Keeps one visual per traffic vehicle: drops the visuals of vehicles that
 * left the list and builds new ones for vehicles that are new, changed type
 * or livery, or were drawn as a shell before their model arrived. Missing
 * models are drawn as procedural shells, so all traffic is always visible.
 */
export function syncTrafficVisuals(R: RacerScene, list: readonly TrafficVehicle[]): void {
  const ids = new Set(list.map((v) => v.id));
  for (const [id, visual] of R.trafficVisuals) {
    if (ids.has(id)) continue;
    visual.group.removeFromParent();
    disposeVisual(visual.group);
    R.trafficVisuals.delete(id);
  }
  for (const vehicle of list) {
    const livery = trafficLiveryFor(vehicle);
    const existing = R.trafficVisuals.get(vehicle.id);
    if (existing && existing.group.userData.vehicleType === vehicle.type && existing.group.userData.visualStyle === livery.key) {
      if (!existing.fromShell || !R.assets?.cars[vehicle.type]) continue;
    }
    if (existing) {
      existing.group.removeFromParent();
      disposeVisual(existing.group);
    }
    const visual = createTrafficVehicleVisual(R.assets, vehicle);
    R.trafficVisuals.set(vehicle.id, visual);
    R.scene.add(visual.group);
  }
}

