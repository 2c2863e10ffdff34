// The program catalogue: the twenty training programs, the order and the
// shorter titles of the home grid, and each program's thumbnail.
import type { ScreenId } from "../screens";

export type ProgramKind =
  | "assessment"
  | "h"
  | "horizontal"
  | "vertical"
  | "horizontal-eight"
  | "vertical-eight"
  | "valley-flight"
  | "traffic-racer"
  | "depth-rolling"
  | "roller-coaster"
  | "bird"
  | "paddle"
  | "harbor"
  | "deepsea"
  | "firefly"
  | "rhythm"
  | "memory"
  | "air-combat"
  | "target-guard"
  | "alpine-ski";

export interface ProgramEntry {
  /** Also the name of the program's icon and thumbnail. */
  kind: ProgramKind;
  title: string;
  screen: ScreenId;
}

export const programCatalog: readonly ProgramEntry[] = Object.freeze([
  { kind: "assessment", title: "本体感觉评估", screen: "assessment" },
  { kind: "h", title: "H 型轨迹训练", screen: "hTrace" },
  { kind: "horizontal", title: "横向追踪", screen: "horizontal" },
  { kind: "vertical", title: "竖轴追踪", screen: "vertical" },
  { kind: "horizontal-eight", title: "横向 8 字轨迹", screen: "horizontalEight" },
  { kind: "vertical-eight", title: "竖向 8 字轨迹", screen: "verticalEight" },
  { kind: "valley-flight", title: "3D 山谷飞行", screen: "valleyFlight" },
  { kind: "traffic-racer", title: "车辆竞速", screen: "trafficRacer" },
  { kind: "depth-rolling", title: "3D 纵深滚球", screen: "depthRolling" },
  { kind: "roller-coaster", title: "3D 过山车寻宝", screen: "rollerCoaster" },
  { kind: "bird", title: "飞鸟穿峡谷", screen: "bird" },
  { kind: "paddle", title: "弹板打砖块", screen: "paddle" },
  { kind: "harbor", title: "海港领航", screen: "harbor" },
  { kind: "deepsea", title: "深海升降站", screen: "deepsea" },
  { kind: "firefly", title: "萤火虫捕手", screen: "firefly" },
  { kind: "rhythm", title: "节奏点灯", screen: "rhythm" },
  { kind: "memory", title: "记忆探险", screen: "memory" },
  { kind: "air-combat", title: "空战生存", screen: "airCombat" },
  { kind: "target-guard", title: "靶心守门", screen: "targetGuard" },
  { kind: "alpine-ski", title: "高山滑雪", screen: "alpineSki" },
] satisfies ProgramEntry[]);

export const homeShortTitles: Readonly<Partial<Record<ProgramKind, string>>> = Object.freeze({
  "valley-flight": "山谷飞行",
  "depth-rolling": "纵深滚球",
  "roller-coaster": "过山车寻宝",
  h: "H 型轨迹",
  "horizontal-eight": "横向 8 字",
  "vertical-eight": "竖向 8 字",
  assessment: "本体感觉评估",
});

export const homeProgramOrder: readonly ProgramKind[] = Object.freeze([
  "valley-flight",
  "traffic-racer",
  "depth-rolling",
  "roller-coaster",
  "alpine-ski",
  "air-combat",
  "harbor",
  "bird",
  "deepsea",
  "firefly",
  "paddle",
  "rhythm",
  "memory",
  "target-guard",
  "assessment",
  "h",
  "horizontal",
  "vertical",
  "horizontal-eight",
  "vertical-eight",
] satisfies ProgramKind[]);

export interface HomeProgram {
  kind: ProgramKind;
  title: string;
  screen: ScreenId;
}

/** The home grid's programs, in its order, with the short titles. */
export function buildHomePrograms(
  order: readonly ProgramKind[] = homeProgramOrder,
  catalog: readonly ProgramEntry[] = programCatalog,
): HomeProgram[] {
  return order.flatMap((kind) => {
    const entry = catalog.find((program) => program.kind === kind);
    return entry ? [{ kind, title: homeShortTitles[kind] ?? entry.title, screen: entry.screen }] : [];
  });
}

export const homePrograms: readonly HomeProgram[] = Object.freeze(buildHomePrograms());

const thumbnails = import.meta.glob<string>("./thumbs/*.webp", { eager: true, import: "default", query: "?url" });

/** The URL of a program's 560 × 350 thumbnail ("" for an unknown kind). */
export function programThumbnail(kind: string): string {
  return thumbnails[`./thumbs/${kind}.webp`] ?? "";
}
