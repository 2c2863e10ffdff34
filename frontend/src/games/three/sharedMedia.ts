// Paths of the media that several games load (generated at build time by
// tools/media/shared), and where each sky image carries its sun. Pure data
// and maths: no three.js import, so the generator can read it too.

export type Vec3 = readonly [number, number, number];

const dir = (path: string) => (name: string) => path + name;

const concrete = dir("/materials/concrete-floor-01/concrete_floor_01_");
const metalPlate = dir("/traffic-racer/materials/metal-plate-02/metal_plate_02_");
const rockyTerrain = dir("/valley-flight/materials/rocky-terrain/rocky_terrain_");
const grassRock = dir("/valley-flight/materials/aerial-grass-rock/aerial_grass_rock_");
const rocksGround = dir("/valley-flight/materials/rocks-ground-05/rocks_ground_05_");
const aerialAsphalt = dir("/valley-flight/materials/aerial-asphalt-01/aerial_asphalt_01_");
const photo = dir("/valley-flight/materials/photogrammetry/");
const factory = dir("/valley-flight/materials/factory-building/factory_building_");
const grass004 = dir("/traffic-racer/materials/grass-004/grass_004_");
const paint = dir("/traffic-racer/materials/motorcycle-paint-4k/");
const snow = dir("/alpine-ski/materials/snow-02/snow_02_");

const photoSet = (name: string) => ({
  diffuse: photo(`${name}_diff_2k.jpg`),
  normal: photo(`${name}_nor_gl_2k.jpg`),
  /** Ambient occlusion in red, roughness in green, metalness (0) in blue. */
  arm: photo(`${name}_arm_2k.jpg`),
});

/** The tiling texture sets; normal maps use the OpenGL convention (green up). */
export const sharedTextureSets = {
  concreteFloor: {
    diffuse: concrete("diff_2k.jpg"),
    normal: concrete("nor_gl_2k.jpg"),
    roughness: concrete("rough_2k.jpg"),
    ao: concrete("ao_2k.jpg"),
  },
  metalPlate: {
    diffuse: metalPlate("galvanized_diff_4k.jpg"),
    normal: metalPlate("nor_gl_4k.jpg"),
    roughness: metalPlate("rough_4k.jpg"),
    metalness: metalPlate("metal_4k.jpg"),
    ao: metalPlate("ao_4k.jpg"),
  },
  rockyTerrain: {
    diffuse: rockyTerrain("diff_4k.jpg"),
    normal: rockyTerrain("nor_gl_4k.jpg"),
    roughness: rockyTerrain("rough_4k.jpg"),
    ao: rockyTerrain("ao_4k.jpg"),
  },
  aerialGrassRock: {
    diffuse: grassRock("diff_4k.jpg"),
    normal: grassRock("nor_gl_4k.jpg"),
    roughness: grassRock("rough_4k.jpg"),
    ao: grassRock("ao_4k.jpg"),
  },
  rocksGround05: {
    diffuse: rocksGround("diff_4k.jpg"),
    normal: rocksGround("nor_gl_4k.jpg"),
    roughness: rocksGround("rough_4k.jpg"),
    ao: rocksGround("ao_4k.jpg"),
  },
  aerialAsphalt01: {
    diffuse: aerialAsphalt("diff_4k.jpg"),
    normal: aerialAsphalt("nor_gl_4k.jpg"),
    roughness: aerialAsphalt("rough_4k.jpg"),
    ao: aerialAsphalt("ao_4k.jpg"),
    displacement: aerialAsphalt("disp_4k.jpg"),
  },
  rockFace03: photoSet("rock_face_03"),
  rock3: photoSet("rock_3"),
  cliffSide: photoSet("cliff_side"),
  factoryBuilding: {
    diffuse: factory("diff_2k.jpg"),
    normal: factory("nor_gl_2k.jpg"),
    roughness: factory("rough_2k.jpg"),
    ao: factory("ao_2k.jpg"),
  },
  grass004: {
    diffuse: grass004("color_1k.jpg"),
    normal: grass004("normal_gl_1k.jpg"),
    roughness: grass004("roughness_1k.jpg"),
    ao: grass004("ao_1k.jpg"),
    displacement: grass004("displacement_1k.jpg"),
  },
  motorcyclePaint: {
    diffuse: paint("pearl-basecolor-4k.jpg"),
    normal: paint("vehicle-paint-normal-gl-4k.jpg"),
    /** Occlusion in red, roughness in green, metalness in blue. */
    orm: paint("vehicle-paint-orm-4k.jpg"),
  },
  snow02: {
    diffuse: snow("diff_1k.jpg"),
    normal: snow("nor_gl_1k.jpg"),
    roughness: snow("rough_1k.jpg"),
    displacement: snow("disp_1k.jpg"),
  },
} as const;

export type SharedTextureSetId = keyof typeof sharedTextureSets;

export interface SkyImage {
  path: string;
  /** Unit vector toward the sun in the scene that shows the image. */
  sunDirection: Vec3;
  /** The turn about +y (radians, as `scene.backgroundRotation.y`) that scene gives the image. */
  turnY: number;
  /** Share of the upper sky under cloud, 0 to 1. */
  cloudCover: number;
}

const unit = (x: number, y: number, z: number): Vec3 => {
  const l = Math.hypot(x, y, z);
  return [x / l, y / l, z / l];
};
const polar = (phiDeg: number, thetaDeg: number): Vec3 => {
  const p = (phiDeg * Math.PI) / 180;
  const t = (thetaDeg * Math.PI) / 180;
  return [Math.sin(p) * Math.sin(t), Math.cos(p), Math.sin(p) * Math.cos(t)];
};

/** Azimuth (degrees, atan2(x, z)) of the sun in the photographic partly cloudy sky before any turn. */
export const partlyCloudySunAzimuthDeg = 55.810546875;
const valleySun = polar(42.099609375, 218);
const racerSun = unit(105, 180, -110);

/**
 * The sky images. The valley's partly cloudy sky carries its sun at the
 * fixed azimuth each valley terrain turns toward its own sun; the roller
 * coaster and the ski slope have their own copies, because they turn (or do
 * not turn) the image differently and light the scene from elsewhere.
 */
export const sharedSkies = {
  clearSky: { path: "/traffic-racer/environment/clear_puresky_4k.hdr", sunDirection: racerSun, turnY: 0.42 * Math.PI, cloudCover: 0.02 },
  cloudLayers: { path: "/environment/cloud_layers_2k.hdr", sunDirection: racerSun, turnY: 0.42 * Math.PI, cloudCover: 0.45 },
  overcastSky: { path: "/valley-flight/environment/overcast_puresky_4k.hdr", sunDirection: unit(180, 260, 130), turnY: 0, cloudCover: 1 },
  partlyCloudy: {
    path: "/valley-flight/environment/partly_cloudy_puresky_2k.hdr",
    sunDirection: valleySun,
    turnY: Math.atan2(valleySun[0], valleySun[2]) - (partlyCloudySunAzimuthDeg * Math.PI) / 180,
    cloudCover: 0.3,
  },
  coasterPartlyCloudy: {
    path: "/roller-coaster/environment/partly_cloudy_puresky_2k.hdr",
    sunDirection: unit(-0.72, 0.62, -0.44),
    turnY: 0.42 * Math.PI,
    cloudCover: 0.3,
  },
  skiPartlyCloudy: { path: "/alpine-ski/environment/partly_cloudy_puresky_2k.hdr", sunDirection: unit(-190, 330, 220), turnY: 0, cloudCover: 0.3 },
} as const satisfies Record<string, SkyImage>;

export type SharedSkyId = keyof typeof sharedSkies;

/**
 * The direction in the image's own frame that a scene turning it by `turnY`
 * shows in world direction `d` (three.js turns the background so that image
 * azimuth + turn = world azimuth, azimuth = atan2(x, z)).
 */
export function imageDirection(d: Vec3, turnY: number): Vec3 {
  const c = Math.cos(turnY);
  const s = Math.sin(turnY);
  return [d[0] * c - d[2] * s, d[1], d[0] * s + d[2] * c];
}

/** Inverse of `imageDirection`. */
export function worldDirection(d: Vec3, turnY: number): Vec3 {
  return imageDirection(d, -turnY);
}

/** The direction at an equirectangular position: u across, `row` from the top, both in [0, 1] (three.js's mapping with flipY). */
export function equirectDirection(u: number, row: number): Vec3 {
  const lon = (u - 0.5) * 2 * Math.PI;
  const lat = (0.5 - row) * Math.PI;
  return [Math.cos(lat) * Math.cos(lon), Math.sin(lat), Math.cos(lat) * Math.sin(lon)];
}
