// The host's journal files: JSON lines in the data folder, one compact
// object a line. An append is on disk when it resolves; a replace rewrites
// the file whole (after a kill it holds the old lines or the new ones). A
// last line an append cut short is left out of a read and cut off by the
// next append; a file damaged otherwise is refused (kind "unreadable") and
// never written over until a read of it succeeds again.
import { invoke } from "./core";

/** What a journal file holds: its records in order, its size and the size it may reach. */
export interface JournalContent {
  entries: unknown[];
  bytes: number;
  maxBytes: number;
}

/** The records of the journal `name` (none when there is no such file). */
export function readJournal(name: string): Promise<JournalContent> {
  return invoke<JournalContent>("plugin:journal|read", { name });
}

/** Appends the record whose JSON text (one object) is `text`; refused with kind "full" past the file's bound. */
export function appendJournal(name: string, text: string): Promise<void> {
  return invoke<void>("plugin:journal|append", { name, json: text });
}

/** Rewrites the journal whole from `text`, the JSON text of a list of objects ("[]" leaves it empty). */
export function replaceJournal(name: string, text: string): Promise<void> {
  return invoke<void>("plugin:journal|replace", { name, json: text });
}
