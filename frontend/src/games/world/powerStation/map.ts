// The power-station valley: raises the halls and yards along the `factory`
// route and refuses a map whose colliders block the route.
import type { Object3D, Texture, WebGLRenderer } from "three";
import { scanRouteClearance, type Collider, type RouteClearanceHit } from "../collision";
import { addHallDetails } from "./hallDetails";
import { buildBrokenRoofMachineHall, buildMonumentalHall, buildWarehouseCanyon } from "./halls";
import { addSmokestackColliders, batchFactoryGroups, buildBoilerHouse, buildPeripheralHall, buildPipeGallery, buildSubstation, buildTankFarm } from "./yards";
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

/** The power-station structures with their colliders, audited against the route. */
export function buildPowerStationMap(
  scene: Object3D,
  _renderer: WebGLRenderer | null,
  factorySet: FactoryTextureSet = {},
  factoryMaterialSet: FactoryMaterialSet = {},
  canyonRock?: Texture,
): PowerStationMap {
  const palette = createPowerStationPalette(factorySet, factoryMaterialSet, canyonRock);
  const colliders: Collider[] = [];
  buildMonumentalHall(scene, colliders, palette, 0.118, "factory-monumental-turbine-hall", 296, 136, 390, 0);
  buildBoilerHouse(scene, colliders, palette);
  buildWarehouseCanyon(scene, colliders, palette);
  buildMonumentalHall(scene, colliders, palette, 0.69, "factory-generator-hall", 264, 156, 348, -304);
  buildBrokenRoofMachineHall(scene, colliders, palette);
  buildPeripheralHall(scene, colliders, palette, 0);
  buildPeripheralHall(scene, colliders, palette, 1);
  addSmokestackColliders(colliders);
  buildTankFarm(scene, colliders, palette);
  buildSubstation(scene, colliders, palette);
  buildPipeGallery(scene, colliders, palette);
  scene.userData.factoryServiceBelt = { tankFarm: 0.6, pipeGallery: 0.62, substation: 0.64 };
  addHallDetails(scene, "factory", colliders);
  batchFactoryGroups(scene);
  auditFactoryRouteClearance(scene, colliders);
  const textures = paletteTextures(factorySet, factoryMaterialSet);
  if (canyonRock) textures.push(canyonRock);
  return { colliders, ready: Promise.resolve(), textures };
}
