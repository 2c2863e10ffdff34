// What the home page shows of the participant's sessions and of the head
// sensor, computed from the records at each render.
import type { ZuzuSession } from "../../data/model";
import { formatRecordDay } from "../../data/recordTime";
import { normalizeBatteryPercent } from "../../frame/deviceText";
import type { InputMode } from "../../input/types";

export const weekMs = 7 * 24 * 60 * 60 * 1000;

export interface HomeStats {
  /** Saved sessions only: a session shown from an unfinished save is counted in `unsaved`. */
  total: number;
  lastSevenDays: number;
  /** Mean return-to-neutral error of the newest assessment, one decimal; null without one. */
  assessmentError: string | null;
  /**
   * Day of the newest session in local time (or `timeZone`), with its year
   * where that is not the year of `now`, as the records list writes it; null
   * without sessions or with an unreadable time.
   */
  lastTraining: string | null;
  /** Sessions shown that no saved document holds yet. */
  unsaved: number;
}

/**
 * `sessions` are the participant's, newest first; `unsavedIds` those of
 * them that are shown from an unfinished save (the storage's load says
 * which): the figures are those of what is saved.
 */
export function homeStats(
  all: readonly ZuzuSession[],
  now = Date.now(),
  unsavedIds: ReadonlySet<string> = new Set(),
  timeZone?: string,
): HomeStats {
  const sessions = unsavedIds.size ? all.filter((session) => !unsavedIds.has(session.id)) : all;
  const since = now - weekMs;
  const lastSevenDays = sessions.filter((session) => {
    const started = Date.parse(session.startedAt);
    return Number.isFinite(started) && started >= since;
  }).length;

  const assessment = sessions.find((session) => session.kind === "assessment");
  const error = (assessment?.summary as { meanAbsoluteError?: unknown } | undefined)?.meanAbsoluteError;
  const assessmentError = typeof error === "number" && Number.isFinite(error) ? error.toFixed(1) : null;

  const newest = sessions[0]?.startedAt;
  const lastTraining =
    newest !== undefined && !Number.isNaN(new Date(newest).getTime()) ? formatRecordDay(newest, new Date(now), timeZone) : null;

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
