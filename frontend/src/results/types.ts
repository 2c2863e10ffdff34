import type { ZuzuSession } from "../data/model";
import type { SaveWayOut } from "./ResultSaveError";

/** What the shell gives every result screen. */
export interface ResultScreenProps {
  /** First as handed to `complete`, then the stored record. */
  session: ZuzuSession;
  saving: boolean;
  /** Text of the last failed save; empty when none. */
  saveError: string;
  retry: () => void;
  report: () => void;
  done: () => void;
  /** Offered once the save keeps failing. */
  wayOut?: SaveWayOut;
}
