// The shell's screen and completion state as a pure reducer: which screen is
// shown, the record on the result screen and the one in the detail, the
// replay setup an own result screen asked for, and the completion that is
// still being saved with its error and failure count. `useShellFlows` runs
// the asynchronous storage steps and reports their outcomes here.
import type { ZuzuSession } from "../data/model";
import type { ScreenId } from "./screens";
import type { PendingCompletion } from "./storageFlows";

/** Failed attempts after which the result screens offer export and discard. */
export const failuresBeforeWayOut = 2;

/**
 * Where the shell opens after a restore replaced the document (whose new
 * participant may remount the shell), and the text it shows there.
 */
export interface ShellArrival {
  screen: ScreenId;
  notice: string;
}

export interface ShellFlowState {
  screen: ScreenId;
  /** The restore this screen was opened for; gone once another screen opens. */
  arrival: ShellArrival | null;
  resultSession: ZuzuSession | null;
  detailSession: ZuzuSession | null;
  /** The setup to replay, for that one programme screen. */
  replay: { screen: string; setup: unknown } | null;
  /** The finished record still waiting to be stored, with its samples. */
  pending: PendingCompletion | null;
  saving: boolean;
  /** Text of the last failed save; empty when none. */
  saveError: string;
  /** The last failed save was refused for good (the store file at its limit): no retry can work. */
  saveFinal: boolean;
  /** Failed attempts at storing the pending record. */
  failures: number;
}

export type ShellFlowAction =
  | { type: "open"; screen: ScreenId }
  | { type: "showDetail"; session: ZuzuSession }
  | { type: "replay"; screen: ScreenId; setup: unknown }
  /** A task or game finished: show its result at once and start storing it. */
  | { type: "completed"; job: PendingCompletion }
  | { type: "saveStarted" }
  | { type: "saveEnded" }
  /**
   * `job` was stored as `session` (by the completion or by the alert's
   * retry); the failure count restarts when `resetFailures` or when `job`
   * is still the pending record.
   */
  | { type: "stored"; job: PendingCompletion; session: ZuzuSession; resetFailures: boolean }
  /**
   * A storing attempt failed; `counted` when it was an attempt at the
   * pending record, `final` when it was refused for good.
   */
  | { type: "failed"; message: string; counted: boolean; final?: boolean }
  | { type: "errorShown"; message: string }
  | { type: "errorCleared" }
  /** The pending record was given up. */
  | { type: "discarded" }
  /** A new participant or a replaced stored profile: back home. */
  | { type: "profileReset" }
  /** A restore replaced the document: its screen and text, whatever else changed with it. */
  | { type: "arrived"; arrival: ShellArrival };

export function initialShellFlow(arrival: ShellArrival | null = null): ShellFlowState {
  return {
    screen: arrival?.screen ?? "home",
    arrival,
    resultSession: null,
    detailSession: null,
    replay: null,
    pending: null,
    saving: false,
    saveError: "",
    saveFinal: false,
    failures: 0,
  };
}

function openScreen(state: ShellFlowState, screen: ScreenId): ShellFlowState {
  // A replay setup holds only for the screen it was asked for.
  const replay = state.replay && state.replay.screen === screen ? state.replay : null;
  return { ...state, screen, replay, arrival: null };
}

export function shellFlowReducer(state: ShellFlowState, action: ShellFlowAction): ShellFlowState {
  switch (action.type) {
    case "open":
      return openScreen(state, action.screen);
    case "showDetail":
      return openScreen({ ...state, detailSession: action.session }, "detail");
    case "replay":
      return { ...state, screen: action.screen, replay: { screen: action.screen, setup: action.setup }, arrival: null };
    case "completed":
      return openScreen(
        { ...state, pending: action.job, resultSession: action.job.session, saveError: "", saveFinal: false, failures: 0 },
        "result",
      );
    case "saveStarted":
      return { ...state, saving: true, saveError: "", saveFinal: false };
    case "saveEnded":
      return { ...state, saving: false };
    case "stored":
      // A completion that was replaced meanwhile leaves the newer one pending.
      if (state.pending !== action.job) return action.resetFailures ? { ...state, failures: 0 } : state;
      return { ...state, pending: null, resultSession: action.session, failures: 0, saveFinal: false };
    case "failed":
      return {
        ...state,
        saveError: action.message,
        saveFinal: action.final === true,
        failures: action.counted ? state.failures + 1 : state.failures,
      };
    case "errorShown":
      return { ...state, saveError: action.message, saveFinal: false };
    case "errorCleared":
      return { ...state, saveError: "", saveFinal: false };
    case "discarded":
      return openScreen({ ...state, pending: null, saveError: "", saveFinal: false, failures: 0, resultSession: null }, "home");
    case "profileReset":
      return { ...state, screen: "home", arrival: null };
    case "arrived":
      return { ...state, screen: action.arrival.screen, arrival: action.arrival };
  }
}

/** Whether the result screen offers export and discard for the pending record (at once after a refusal for good). */
export function offersWayOut(state: ShellFlowState): boolean {
  return state.pending !== null && state.saveError !== "" && (state.saveFinal || state.failures >= failuresBeforeWayOut);
}
