// The head every game's session record starts with: who played, when, for how
// long, with which input and profile, and which game. The keys stand in their
// stored order; a builder spreads the head and adds its own fields (a game
// version, `config`, `summary`) after it.
import type { ComfortRange, Participant, PoseMapping, ZuzuProfile } from "./model";
import type { InputMode, PoseInput } from "../input/types";

export interface GameRecordHeadParts<Game extends string> {
  id: string;
  participantId: string;
  /** As the game stores it (each game says what stands in for a missing start). */
  startedAt: string;
  endedAt: string;
  /** Time played, pauses excluded; stored in whole seconds, at least one. */
  activeMs: number;
  /** The record's protocol tag; the common one unless the game has its own. */
  protocolVersion?: string;
  inputMode: InputMode;
  productMode: string;
  sampleCount: number;
  /** Stored as null when there is none. */
  deviceName: string | null | undefined;
  /** Copied, so that a later change to the profile does not reach the record. */
  mapping: PoseMapping;
  comfortRange: ComfortRange;
  game: Game;
}

/** The head's parts a game's record input brings, besides its start (each game has its own "not started") and its play time. */
export type GameRecordInputHead = Pick<
  GameRecordHeadParts<string>,
  "id" | "participantId" | "endedAt" | "inputMode" | "productMode" | "deviceName" | "mapping" | "comfortRange"
>;

export function gameRecordHead<Game extends string>(parts: GameRecordHeadParts<Game>) {
  return {
    id: parts.id,
    participantId: parts.participantId,
    startedAt: parts.startedAt,
    endedAt: parts.endedAt,
    durationSeconds: Math.max(1, Math.round(parts.activeMs / 1000)),
    protocolVersion: parts.protocolVersion ?? "velmora-v1",
    inputMode: parts.inputMode,
    productMode: parts.productMode,
    sampleCount: parts.sampleCount,
    deviceName: parts.deviceName ?? null,
    mapping: { ...parts.mapping },
    comfortRange: { ...parts.comfortRange },
    kind: "game" as const,
    game: parts.game,
  };
}

/** What a game screen knows of the head: the participant, the profile and the head input. */
export interface GameScreenHead {
  participant: Pick<Participant, "id">;
  profile: Pick<ZuzuProfile, "productMode" | "mapping" | "comfortRange">;
  input: Pick<PoseInput, "inputMode" | "status">;
}

/** The head's parts that come from the screen's participant, profile and head input (what of them the head reads). */
export function screenHeadParts({ participant, profile, input }: {
  participant: Pick<Participant, "id">;
  profile: Pick<ZuzuProfile, "mapping" | "comfortRange"> & { productMode: string };
  input: { inputMode: InputMode; status: { deviceName?: string | null } };
}) {
  return {
    participantId: participant.id,
    inputMode: input.inputMode,
    productMode: profile.productMode,
    deviceName: input.status.deviceName,
    mapping: profile.mapping,
    comfortRange: profile.comfortRange,
  };
}
