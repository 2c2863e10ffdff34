// File read and write for paths the user picked in a dialog during this run.
import { invoke } from "./core";

export function readTextFile(path: string): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path });
}

export function writeTextFile(path: string, contents: string): Promise<void> {
  return invoke<void>("plugin:fs|write_text_file", { path, contents });
}

/** Writes bytes (for example a PDF); they cross the bridge as a Uint8Array. */
export function writeFile(path: string, data: Uint8Array): Promise<void> {
  return invoke<void>("plugin:fs|write_file", { path, data });
}
