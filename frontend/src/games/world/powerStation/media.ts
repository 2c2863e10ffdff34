// Where the power station's generated media is served (made at build time by
// tools/media/powerStation): the brick, rusted-iron and dark-rock material
// sets, the canyon rock image and the smokestack model. Plain data, no
// three.js import, so the generator reads it too.
import { sharedTextureSets } from "../../three/sharedMedia";

const folderSet = (set: string, size: "2k" | "4k") => {
  const base = `/valley-flight/materials/${set}/${set.replace(/-/g, "_")}_`;
  return (map: "diff" | "nor_gl" | "rough" | "ao" | "disp") => `${base}${map}_${size}.jpg`;
};
const heroBrick = folderSet("church-bricks-03", "4k");
const darkRock = folderSet("dark-rock", "2k");

/** The generated sets; normal maps use the OpenGL convention (green up). */
export const powerStationTextureSets = {
  redBrick: {
    albedo: "/assets/red-brick-albedo.jpg",
    normal: "/assets/red-brick-normal.jpg",
    roughness: "/assets/red-brick-roughness.jpg",
    ao: "/assets/red-brick-ao.jpg",
  },
  heroBrick: { albedo: heroBrick("diff"), normal: heroBrick("nor_gl"), roughness: heroBrick("rough"), ao: heroBrick("ao") },
  rustedIron: {
    albedo: "/assets/rusted-iron-albedo.jpg",
    normal: "/assets/rusted-iron-normal.jpg",
    roughness: "/assets/rusted-iron-roughness.jpg",
  },
  darkRock: { albedo: darkRock("diff"), normal: darkRock("nor_gl"), roughness: darkRock("rough"), ao: darkRock("ao"), height: darkRock("disp") },
} as const;

export type PowerStationTextureSetId = keyof typeof powerStationTextureSets;

/** The canyon rock image: the `stone` material's colour and bump map. */
export const canyonRockTexturePath = "/assets/canyon-rock-texture.jpg";

/** Three smokestacks in one model, 168 m tall, standing at −28, 0 and 28 m across. */
export const smokestackModelPath = "/assets/hero-industrial-smokestacks-quorbin.glb";

const grassRock = sharedTextureSets.aerialGrassRock;

/**
 * The file of every texture of the factory material set, by key, for the
 * world build to load (colour maps in sRGB; the coal maps repeat 6 times).
 */
export const factoryMaterialSetFiles = {
  brickAlbedo: powerStationTextureSets.redBrick.albedo,
  brickNormal: powerStationTextureSets.redBrick.normal,
  brickRoughness: powerStationTextureSets.redBrick.roughness,
  brickAo: powerStationTextureSets.redBrick.ao,
  heroBrickAlbedo: powerStationTextureSets.heroBrick.albedo,
  heroBrickNormal: powerStationTextureSets.heroBrick.normal,
  heroBrickRoughness: powerStationTextureSets.heroBrick.roughness,
  heroBrickAo: powerStationTextureSets.heroBrick.ao,
  ironAlbedo: powerStationTextureSets.rustedIron.albedo,
  ironNormal: powerStationTextureSets.rustedIron.normal,
  ironRoughness: powerStationTextureSets.rustedIron.roughness,
  coalAlbedo: powerStationTextureSets.darkRock.albedo,
  coalNormal: powerStationTextureSets.darkRock.normal,
  coalRoughness: powerStationTextureSets.darkRock.roughness,
  coalAo: powerStationTextureSets.darkRock.ao,
  coalHeight: powerStationTextureSets.darkRock.height,
  mountainAlbedo: grassRock.diffuse,
  mountainNormal: grassRock.normal,
  mountainRoughness: grassRock.roughness,
  mountainAo: grassRock.ao,
} as const;

export type FactoryMaterialSetKey = keyof typeof factoryMaterialSetFiles;
