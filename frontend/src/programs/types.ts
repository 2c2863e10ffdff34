// The shape of a programme descriptor and of the props each screen receives.
import type { ComponentType } from "react";
import type { ZuzuSession } from "../data/model";
import type { GameScreenProps } from "../frame/types";
import type { ThoraxPoseInput } from "../input/types";
import type { ScorableSession, SessionKind, StoredBlock } from "../scoring/summaryTypes";

/** A labelled row: [label, text]. */
export type DetailRow = readonly [label: string, text: string];

/** A key figure of a result screen: [label, text]. */
export type ResultFigure = readonly [label: string, text: string];

/** An own heading of the generic result screen. */
export interface ResultHeading {
  title: string;
  /** A class added to the screen's own. */
  className?: string;
  /** The run ended badly: the mark shows "!" instead of "✓". */
  alert?: boolean;
}

/** A row of the records detail: [summary key or Chinese label, text]. */
export type RecordRow = readonly [key: string, text: string];

/** An own summary block, as read from a stored record (any game's; the rules read their game's `StoredBlock`). */
export type SummaryBlock = StoredBlock;

/** What every screen receives, whatever the programme. */
export type BaseScreenProps = Pick<GameScreenProps, "participant" | "profile" | "input" | "back" | "complete">;

/** What the shell can hand a screen beyond the base props. */
export interface ShellSupplied {
  /** The chest input. */
  thoraxInput: ThoraxPoseInput;
  /** The participant's stored sessions. */
  history: ZuzuSession[];
  /** The setup the own result screen asked to replay (undefined: a fresh start). */
  replaySetup: unknown;
}

/** Props of the axis-tracking task screens. */
export type AxisTrackingScreenProps = BaseScreenProps & { axis: "horizontal" | "vertical" };
/** Props of the figure-eight task screens. */
export type FigureEightScreenProps = BaseScreenProps & { orientation: "horizontal" | "vertical" };
/** Props of a game that plays with the head and chest sensors. */
export type ChestGameScreenProps = BaseScreenProps & { thoraxInput: ThoraxPoseInput };
/** Props of a game whose own result screen can replay a setup. */
export type ReplayGameScreenProps = BaseScreenProps & { initialSetup?: unknown };
/** Props of the flight race: a replay setup and the participant's history. */
export type FlightGameScreenProps = ReplayGameScreenProps & { history: ZuzuSession[] };

/** What a lazily imported screen module resolves to. */
export interface ScreenModule<P> {
  default: ComponentType<P>;
}

/** The failed-save way out that the result screens offer once saving keeps failing. */
export interface SaveWayOut {
  /** Writes the session and its samples to a file the user picks. */
  exportSession: () => Promise<boolean>;
  /** Drops the pending record and leaves the result screen. */
  discard: () => void;
}

/** What the shell gives every result screen. */
export interface ResultScreenProps {
  /** First as handed to `complete`, then the stored record. */
  session: ZuzuSession;
  saving: boolean;
  /** Text of the last failed save; empty when none. */
  saveError: string;
  /** Absent when the save was refused for good: no retry can work. */
  retry?: () => void;
  report: () => void;
  done: () => void;
  /** Offered once the save keeps failing. */
  wayOut?: SaveWayOut;
}

/** Props of an own result screen: the generic result props plus history and replay. */
export interface OwnResultProps extends ResultScreenProps {
  history: ZuzuSession[];
  /** Opens the programme again with this setup. */
  replay: (setup: unknown) => void;
}

/** How a summary block feeds the precision axis of a game's score. */
export type PrecisionSource =
  /** An error in degrees against a tolerance (the error scale). */
  | { error: number; tolerance: number }
  /** A share already on the 0–100 scale. */
  | { percent: number };

export interface BlockScoreRule {
  /** Rules are tried lowest rank first; the first that gives a source wins. */
  rank: number;
  /** The precision source, or undefined to leave the session to the next rule. */
  precision(block: SummaryBlock, session: ScorableSession): PrecisionSource | undefined;
}

export interface BlockDetailRule {
  /** The first block present, lowest rank first, gives the rows. */
  rank: number;
  rows(block: SummaryBlock, session: ScorableSession): DetailRow[];
}

export type ProgramKind = "task" | "game";

export interface ProgramDescriptor<Id extends string = string, P extends BaseScreenProps = BaseScreenProps> {
  /** Screen id: the shell's route and the sidebar entry. */
  screen: Id;
  kind: ProgramKind;
  /** The `kind` of the records it stores. */
  sessionKind: SessionKind;
  /** The `game` id of its records (games only). */
  game?: string;
  /** Name of its icon and thumbnail, and its kind in the catalogue. */
  icon: string;
  /** Sidebar label, the title of the not-built page and of its records. */
  label: string;
  /** Title in the catalogue (the label when absent). */
  catalogTitle?: string;
  /** Shorter title of the home grid (the catalogue title when absent). */
  homeTitle?: string;
  /** Position in the catalogue and on the home grid (lowest first). */
  catalogRank: number;
  homeRank: number;
  /** True: the shell hands it the chest input and keeps the chest samples it completes with. */
  usesChest?: boolean;
  /** The props beyond the base ones, built from what the shell supplies. */
  extraProps?(shell: ShellSupplied): Omit<P, keyof BaseScreenProps>;
  /**
   * The screen, as a lazy `import()` that only the shell calls. Absent: the
   * programme is not in this build and opens the not-built page.
   */
  load?: () => Promise<ScreenModule<P>>;
  /** Key of the record's own summary block (`summary[summaryBlock]`). */
  summaryBlock?: string;
  /** How its summary block feeds the score's precision axis. */
  score?: BlockScoreRule;
  /** The result and detail rows of its summary block. */
  details?: BlockDetailRule;
  /** The key figures of its result screen, read from its block. */
  resultFigures?(block: SummaryBlock, session: ScorableSession): ResultFigure[];
  /** The heading of the generic result screen for its records with the block (its title and "完成" otherwise). */
  resultHeading?(block: SummaryBlock, session: ScorableSession): ResultHeading;
  /** Rows the records detail adds after the detail rows. */
  recordRows?(block: SummaryBlock, session: ScorableSession): RecordRow[];
  /** An own result screen, shown for its records that carry the summary block. */
  resultScreen?: () => Promise<ScreenModule<OwnResultProps>>;
}

/** Checks a descriptor's props against its screen and extras; returns it unchanged. */
export function defineProgram<const Id extends string, P extends BaseScreenProps = BaseScreenProps>(
  descriptor: ProgramDescriptor<Id, P>,
): ProgramDescriptor<Id, P> {
  return descriptor;
}

/** A movement task's descriptor. */
export function defineTask<const Id extends string, P extends BaseScreenProps = BaseScreenProps>(
  descriptor: Omit<ProgramDescriptor<Id, P>, "kind">,
): ProgramDescriptor<Id, P> & { kind: "task" } {
  return { ...descriptor, kind: "task" };
}

/** A game's descriptor: its records are of kind "game" under its `game` id. */
export function defineGame<const Id extends string, P extends BaseScreenProps = BaseScreenProps>(
  descriptor: Omit<ProgramDescriptor<Id, P>, "kind" | "sessionKind" | "game"> & { game: string },
): ProgramDescriptor<Id, P> & { kind: "game"; game: string } {
  return { ...descriptor, kind: "game", sessionKind: "game" };
}
