// The envelope of a movement-task record: the fields every session shares,
// in their stored order, followed by the task's kind, config and summary.
import type { ZuzuProfile, ZuzuSession } from "../../data/model";
import type { PoseInput } from "../../input/types";

export interface TaskSessionParts<Summary extends object, Config extends object> {
  id?: string;
  participantId: string;
  profile: Pick<ZuzuProfile, "productMode" | "mapping" | "comfortRange">;
  input: Pick<PoseInput, "inputMode" | "status">;
  startedAt: string;
  endedAt: string;
  /** Monotonic milliseconds from start to finish, pauses included. */
  wallMs: number;
  sampleCount: number;
  kind: "hTrace" | "figureEightTrace" | "axisTracking";
  config: Config;
  summary: Summary;
}

export function newSessionId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  // Pages served over plain http from another host have no randomUUID.
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function buildTaskSession<Summary extends object, Config extends object>(
  parts: TaskSessionParts<Summary, Config>,
): ZuzuSession<Summary, Config> {
  const deviceName = parts.input.status.deviceName;
  return {
    id: parts.id ?? newSessionId(),
    participantId: parts.participantId,
    startedAt: parts.startedAt,
    endedAt: parts.endedAt,
    durationSeconds: Math.max(0, Math.round(parts.wallMs / 1000)),
    protocolVersion: "velmora-v1",
    inputMode: parts.input.inputMode,
    productMode: parts.profile.productMode,
    sampleCount: parts.sampleCount,
    ...(deviceName ? { deviceName } : {}),
    mapping: { ...parts.profile.mapping },
    comfortRange: { ...parts.profile.comfortRange },
    kind: parts.kind,
    config: parts.config,
    summary: parts.summary,
  };
}
