// What the home page shows of the participant's sessions and of the head
// sensor, computed from the records at each render.
import type { ZuzuSession } from "../../data/model";
import { normalizeBatteryPercent } from "../../frame/deviceText";
import type { InputMode } from "../../input/types";

export const weekMs = 7 * 24 * 60 * 60 * 1000;

export interface HomeStats {
  /** Saved sessions only: a session shown from an unfinished save is counted in `unsaved`. */
  total: number;
  lastSevenDays: number;
  /** Mean return-to-neutral error of the newest assessment, one decimal; null without one. */
  assessmentError: string | null;
  /** Month/day of the newest session in local time; null without sessions. */
  lastTraining: string | null;
  /** Sessions shown that no saved document holds yet. */
  unsaved: number;
}

/**
 * `sessions` are the participant's, newest first; `unsavedIds` those of
 * them that are shown from an unfinished save (the storage's load says
 * which): the figures are those of what is saved.
 */
export function homeStats(all: readonly ZuzuSession[], now = Date.now(), unsavedIds: ReadonlySet<string> = new Set()): HomeStats {
  const sessions = unsavedIds.size ? all.filter((session) => !unsavedIds.has(session.id)) : all;
  const since = now - weekMs;
  const lastSevenDays = sessions.filter((session) => {
    const started = Date.parse(session.startedAt);
    return Number.isFinite(started) && started >= since;
  }).length;

  const assessment = sessions.find((session) => session.kind === "assessment");
  const error = (assessment?.summary as { meanAbsoluteError?: unknown } | undefined)?.meanAbsoluteError;
  const assessmentError = typeof error === "number" && Number.isFinite(error) ? error.toFixed(1) : null;

  let lastTraining: string | null = null;
  const newest = sessions.length ? new Date(sessions[0].startedAt) : null;
  if (newest && !Number.isNaN(newest.getTime())) lastTraining = `${newest.getMonth() + 1}/${newest.getDate()}`;

  return { total: sessions.length, lastSevenDays, assessmentError, lastTraining, unsaved: all.length - sessions.length };
}

export interface DeviceChip {
  text: string;
  className: "sim" | "on" | "off";
}

export function deviceChip(inputMode: InputMode, device: { connected: boolean; batteryPercent: unknown }): DeviceChip {
  if (inputMode === "simulation") return { text: "模拟模式", className: "sim" };
  if (!device.connected) return { text: "连接设备", className: "off" };
  const battery = normalizeBatteryPercent(device.batteryPercent);
  return { text: battery === null ? "设备已连接" : `设备已连接 · ${battery}%`, className: "on" };
}
