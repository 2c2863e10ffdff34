// The four flight terrains and the constants of the flight world's frame:
// x and z horizontal, y up, metres, the flight square centred on the origin.

export type FlightTerrainId = "alpine" | "desert" | "coastal" | "factory";
/** The terrains that have an elevation grid of their own. */
export type GridTerrainId = Exclude<FlightTerrainId, "factory">;

export const flightTerrainIds: readonly FlightTerrainId[] = ["alpine", "desert", "coastal", "factory"];
export const gridTerrainIds: readonly GridTerrainId[] = ["alpine", "desert", "coastal"];

/** Side of the square flight world. */
export const flightWorldSizeMeters = 6400;
/** Side of the square each elevation grid covers (the distant landscape comes from its outer part). */
export const elevationExtentMeters = 12800;

export interface FlightTerrain {
  id: FlightTerrainId;
  label: string;
  subtitle: string;
  /** Scene background until the sky image has loaded (and if it fails). */
  sky: number;
  fog: number;
  /** Colour of the alpine river material. */
  water: number;
}

export const flightTerrainCatalogue: Readonly<Record<FlightTerrainId, FlightTerrain>> = {
  alpine: { id: "alpine", label: "高山峡谷", subtitle: "冰蚀沟谷、花岗岩洞、天然岩拱", sky: 0x9db9c8, fog: 0xb6c6c9, water: 0x316f80 },
  desert: { id: "desert", label: "荒漠台地", subtitle: "风蚀沟壑、石林、废弃工业遗迹", sky: 0xc7bca6, fog: 0xd0bfa3, water: 0x567d78 },
  coastal: { id: "coastal", label: "海岸群岛", subtitle: "海蚀洞、海蚀柱、峭壁峡缝", sky: 0x8eb8ce, fog: 0xabc7d2, water: 0x276c85 },
  factory: {
    id: "factory",
    label: "废弃巨型发电站",
    subtitle: "砖砌汽轮机大厅、四烟囱蛇形区与高山谷地",
    sky: 0xb5c0c1,
    fog: 0xb5bab5,
    water: 0x425b5c,
  },
};
