// The power-station valley: raises the halls and yards along the `factory`
// route and refuses a map whose colliders block the route.
import type { Object3D, Texture, WebGLRenderer } from "three";
import { runGroundSteps, type GroundSteps } from "../steps";
import { scanRouteClearance, type Collider, type RouteClearanceHit } from "../collision";
import { addHallDetails } from "./hallDetails";
import { buildBrokenRoofMachineHall, buildMonumentalHall, buildWarehouseCanyon } from "./halls";
import { placeIndustrialModel, smokestackModelSpec } from "./industrialModel";
import { scatterGroundInfrastructure, scatterYardDecay } from "./scatter";
import { batchFactoryGroups } from "./batching";
import { addSmokestackColliders, buildBoilerHouse, buildPeripheralHall, buildPipeGallery, buildRailYard, buildSmokestackFoundations, buildSubstation, buildTankFarm } from "./yards";
import { createPowerStationPalette, paletteTextures, type FactoryMaterialSet, type FactoryTextureSet } from "./kit";

export interface PowerStationMap {
  colliders: Collider[];
  ready: Promise<void>;
  textures: Texture[];
}

/** The audit's message for a blocked route: the first six issues. */
export function routeClearanceMessage(issues: readonly RouteClearanceHit[]): string {
  const text = issues
    .slice(0, 6)
    .map((i) => `${i.progress.toFixed(3)} ${i.collision}${i.colliderId !== undefined ? ` ${i.colliderId}` : ""}`)
    .join(", ");
  return `工厂航线净空审计失败：${text}`;
}

/** Sweeps the route with the largest aircraft; stores the issues on the scene and throws when there are any. */
export function auditFactoryRouteClearance(scene: Object3D, colliders: readonly Collider[]): RouteClearanceHit[] {
  const issues = scanRouteClearance("factory", colliders);
  scene.userData.factoryRouteClearanceIssues = issues;
  if (issues.length > 0) throw new Error(routeClearanceMessage(issues));
  return issues;
}

/**
 * The power-station structures with their colliders, audited against the
 * route. Synchronous apart from `ready`, which resolves once the smokestack
 * model is in place and rejects (with `freeIndustrialAssetError` set on the
 * scene) when it fails to load; the smokestack colliders exist either way.
 * Throws the audit's error when the route is blocked.
 */
export function buildPowerStationMap(
  scene: Object3D,
  renderer: WebGLRenderer | null,
  factorySet: FactoryTextureSet = {},
  factoryMaterialSet: FactoryMaterialSet = {},
  canyonRock?: Texture,
): PowerStationMap {
  return runGroundSteps(powerStationMapSteps(scene, renderer, factorySet, factoryMaterialSet, canyonRock));
}

/** `buildPowerStationMap` as steps (a hall or yard a step). */
export function* powerStationMapSteps(
  scene: Object3D,
  renderer: WebGLRenderer | null,
  factorySet: FactoryTextureSet = {},
  factoryMaterialSet: FactoryMaterialSet = {},
  canyonRock?: Texture,
): GroundSteps<PowerStationMap> {
  const palette = createPowerStationPalette(factorySet, factoryMaterialSet, canyonRock);
  const colliders: Collider[] = [];
  buildMonumentalHall(scene, colliders, palette, 0.118, "factory-monumental-turbine-hall", 296, 136, 390, 0);
  yield;
  buildBoilerHouse(scene, colliders, palette);
  yield;
  buildRailYard(scene, palette);
  yield;
  buildWarehouseCanyon(scene, colliders, palette);
  yield;
  buildMonumentalHall(scene, colliders, palette, 0.69, "factory-generator-hall", 264, 156, 348, -304);
  yield;
  buildBrokenRoofMachineHall(scene, colliders, palette);
  yield;
  buildPeripheralHall(scene, colliders, palette, 0);
  yield;
  buildPeripheralHall(scene, colliders, palette, 1);
  yield;
  addSmokestackColliders(colliders);
  buildSmokestackFoundations(scene, colliders, palette);
  yield;
  buildTankFarm(scene, colliders, palette);
  yield;
  buildSubstation(scene, colliders, palette);
  yield;
  buildPipeGallery(scene, colliders, palette);
  yield;
  scene.userData.factoryServiceBelt = { tankFarm: 0.6, pipeGallery: 0.62, substation: 0.64 };
  scatterYardDecay(scene, palette);
  yield;
  scatterGroundInfrastructure(scene, palette);
  yield;
  addHallDetails(scene, "factory", colliders);
  yield;
  batchFactoryGroups(scene);
  yield;
  auditFactoryRouteClearance(scene, colliders);
  // The model is only asked for once the map stands, so a refused map leaves no load behind.
  const smokestacks = placeIndustrialModel(scene, renderer, smokestackModelSpec);
  const textures = paletteTextures(factorySet, factoryMaterialSet);
  if (canyonRock) textures.push(canyonRock);
  return { colliders, ready: smokestacks.then(() => undefined), textures };
}
