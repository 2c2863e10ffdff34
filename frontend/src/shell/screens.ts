// Screen identifiers, the sidebar's navigation list and the shell's own
// per-machine settings.

export const taskScreenIds = ["assessment", "hTrace", "horizontal", "vertical", "horizontalEight", "verticalEight"] as const;
export const gameScreenIds = [
  "bird",
  "paddle",
  "harbor",
  "deepsea",
  "firefly",
  "rhythm",
  "memory",
  "airCombat",
  "valleyFlight",
  "trafficRacer",
  "depthRolling",
  "rollerCoaster",
  "targetGuard",
  "alpineSki",
] as const;

export type TaskScreenId = (typeof taskScreenIds)[number];
export type GameScreenId = (typeof gameScreenIds)[number];
export type ScreenId =
  | "home"
  | TaskScreenId
  | GameScreenId
  | "report"
  | "detail"
  | "result"
  | "records"
  | "users"
  | "settings";

export interface SidebarEntry {
  id: ScreenId;
  label: string;
  icon: string;
}

export const sidebarEntries: readonly SidebarEntry[] = Object.freeze([
  { id: "home", label: "首页", icon: "home" },
  { id: "assessment", label: "本体感觉评估", icon: "assessment" },
  { id: "hTrace", label: "H 型轨迹训练", icon: "h" },
  { id: "horizontal", label: "横向追踪", icon: "horizontal" },
  { id: "vertical", label: "竖向追踪", icon: "vertical" },
  { id: "horizontalEight", label: "横向 8 字轨迹", icon: "horizontal-eight" },
  { id: "verticalEight", label: "竖向 8 字轨迹", icon: "vertical-eight" },
  { id: "bird", label: "飞鸟穿峡谷", icon: "bird" },
  { id: "paddle", label: "弹板打砖块", icon: "paddle" },
  { id: "harbor", label: "海港领航", icon: "harbor" },
  { id: "deepsea", label: "深海升降站", icon: "deepsea" },
  { id: "firefly", label: "萤火虫捕手", icon: "firefly" },
  { id: "rhythm", label: "节奏点灯", icon: "rhythm" },
  { id: "memory", label: "记忆探险", icon: "memory" },
  { id: "airCombat", label: "空战生存", icon: "air-combat" },
  { id: "valleyFlight", label: "3D 山谷飞行", icon: "valley-flight" },
  { id: "trafficRacer", label: "车辆竞速", icon: "traffic-racer" },
  { id: "depthRolling", label: "3D 纵深滚球", icon: "depth-rolling" },
  { id: "rollerCoaster", label: "3D 过山车寻宝", icon: "roller-coaster" },
  { id: "targetGuard", label: "靶心守门", icon: "target-guard" },
  { id: "alpineSki", label: "高山滑雪", icon: "alpine-ski" },
] satisfies SidebarEntry[]);

export const systemEntries: readonly SidebarEntry[] = Object.freeze([
  { id: "records", label: "训练记录", icon: "records" },
  { id: "users", label: "用户档案", icon: "users" },
  { id: "settings", label: "安全设置", icon: "settings" },
] satisfies SidebarEntry[]);

export const appVersion = "0.3.211";

export const shellStorageKeys = {
  activeParticipant: "velmora-active-participant",
  inputMode: "velmora-input-mode",
} as const;

function local(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function readShellSetting(key: string): string | null {
  try {
    return local()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Per-machine settings are best effort: a refused write keeps the session going. */
export function writeShellSetting(key: string, value: string): void {
  try {
    local()?.setItem(key, value);
  } catch {
    // the choice holds for this run
  }
}
