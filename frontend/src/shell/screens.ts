// Screen identifiers, the sidebar's navigation list (from the programme
// registry) and the shell's own per-machine settings.

import { programs, type GameScreenId, type TaskScreenId } from "../programs";

export { gameScreenIds, taskScreenIds, type GameScreenId, type TaskScreenId } from "../programs";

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

/** The home entry and every programme, in the registry's order. */
export function programSidebarEntries(): SidebarEntry[] {
  return [
    { id: "home", label: "首页", icon: "home" },
    ...programs().map((p) => ({ id: p.screen as ScreenId, label: p.label, icon: p.icon })),
  ];
}

export const sidebarEntries: readonly SidebarEntry[] = Object.freeze(programSidebarEntries());

export const systemEntries: readonly SidebarEntry[] = Object.freeze([
  { id: "records", label: "训练记录", icon: "records" },
  { id: "users", label: "用户档案", icon: "users" },
  { id: "settings", label: "安全设置", icon: "settings" },
] satisfies SidebarEntry[]);

export { appVersion } from "../native/version";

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
