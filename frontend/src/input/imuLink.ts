// What the head and chest inputs do alike with their sensor link: the names a
// link answers to, listening to its events, scanning, the remembered device,
// the device list's connected marks, and the memoised input object.
import { useMemo } from "react";
import { invoke, isDesktop, listen, type UnlistenFn } from "../native";
import { errorText } from "./poseTimeline";
import type { ImuDeviceInfo, ImuPose, ImuStatus, PoseReading } from "./types";

/** The events and commands of one sensor link. */
export interface ImuLinkNames {
  poseEvent: string;
  statusEvent: string;
  statusCommand: string;
  scanCommand: string;
}

export const DISCONNECTED_STATUS: ImuStatus = Object.freeze({ connected: false });

/** An element that takes typed text. */
export function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable === true;
}

export function markAllDisconnected(devices: ImuDeviceInfo[]): ImuDeviceInfo[] {
  return devices.some((d) => d.connected) ? devices.map((d) => ({ ...d, connected: false })) : devices;
}

export function rememberedDeviceId(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function rememberDeviceId(key: string, id: string | null): void {
  try {
    if (id === null) localStorage.removeItem(key);
    else localStorage.setItem(key, id);
  } catch {
    // storage unavailable: nothing is remembered
  }
}

/** A running subscription to a link; nothing is delivered once it is disposed. */
export interface LinkWatch {
  readonly disposed: boolean;
  dispose(): void;
}

export interface LinkHandlers {
  reading(reading: PoseReading): void;
  status(status: ImuStatus): void;
  /** The link's status when the listeners are in place (not connected when the question fails). */
  answer(status: ImuStatus): void;
}

/** Listens to the link's pose and status events, then asks for its current status. */
export function watchImuLink(names: ImuLinkNames, on: LinkHandlers): LinkWatch {
  const unlisten: UnlistenFn[] = [];
  const watch = {
    disposed: false,
    dispose() {
      watch.disposed = true;
      for (const un of unlisten) un();
      unlisten.length = 0;
    },
  };
  const keep = (un: UnlistenFn) => {
    if (watch.disposed) un();
    else unlisten.push(un);
  };
  void (async () => {
    try {
      keep(
        await listen<ImuPose>(names.poseEvent, (event) => {
          if (watch.disposed) return;
          on.reading({ ...event.payload, receivedAt: new Date().toISOString(), inputMode: "device" });
        }),
      );
      if (watch.disposed) return;
      keep(
        await listen<ImuStatus>(names.statusEvent, (event) => {
          if (!watch.disposed) on.status(event.payload);
        }),
      );
    } catch {
      // without listeners the link simply never reports; the status question still runs
    }
    if (watch.disposed) return;
    let answer: ImuStatus;
    try {
      answer = await invoke<ImuStatus>(names.statusCommand);
    } catch {
      answer = DISCONNECTED_STATUS;
    }
    if (!watch.disposed) on.answer(answer);
  })();
  return watch;
}

export interface ScanState {
  setError(text: string): void;
  setScanning(scanning: boolean): void;
  setDevices(devices: ImuDeviceInfo[]): void;
}

/** Lists the link's devices; outside the desktop app it only sets `desktopOnlyError`. */
export async function scanImuDevices(names: ImuLinkNames, desktopOnlyError: string, ui: ScanState): Promise<void> {
  if (!isDesktop()) {
    ui.setError(desktopOnlyError);
    return;
  }
  ui.setScanning(true);
  ui.setError("");
  try {
    ui.setDevices(await invoke<ImuDeviceInfo[]>(names.scanCommand));
  } catch (e) {
    ui.setError(errorText(e));
  } finally {
    ui.setScanning(false);
  }
}

/** The input object, rebuilt only when one of its fields changes. */
export function useInputObject<T extends object>(fields: T): T {
  // The caller lists the fields in a fixed order, so the dependency list keeps its length.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => fields, Object.values(fields));
}
