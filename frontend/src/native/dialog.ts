// The host's file dialogs. Every path they return may be read or written
// through ./fs for the rest of the run; no other path may.
import { invoke } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: false;
  directory?: false;
  filters?: DialogFilter[];
}

/** The path the user picked, or null when the dialog was cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

/** The file the user picked, or null when the dialog was cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { options: { multiple: false, directory: false, ...options } });
}
