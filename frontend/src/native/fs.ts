// File read and write for paths the user picked in a dialog during this run.
// The host stages every write beside the file and moves it over the file
// whole, so a failed write leaves the file as it was.
import { invoke } from "./core";

export function readTextFile(path: string): Promise<string> {
  return invoke<string>("plugin:fs|read_text_file", { path });
}

export function writeTextFile(path: string, contents: string): Promise<void> {
  return invoke<void>("plugin:fs|write_text_file", { path, contents });
}

/**
 * The most bytes one call carries: their Base64 (a third more) stays far
 * within what one bridge message may hold (128 MiB).
 */
export const defaultPieceBytes = 8 << 20;
let pieceBytes = defaultPieceBytes;

/** Tests lower the piece size to write many pieces with little data; no argument puts it back. */
export function setPieceBytesForTests(bytes?: number): void {
  pieceBytes = bytes ?? defaultPieceBytes;
}

/**
 * A file written in pieces of any number: nothing reaches the picked file
 * before `close`, which moves the whole of it there. After a failed `write`
 * or `close` the write is over and the file as it was; `abort` ends it the
 * same way (and does nothing once it is over).
 */
export interface FileWriter {
  write(bytes: Uint8Array): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}

export async function openFileWriter(path: string): Promise<FileWriter> {
  const token = await invoke<string>("plugin:fs|write_file_begin", { path });
  let over = false;
  const ended = <T>(step: Promise<T>) =>
    step.finally(() => {
      over = true;
    });
  return {
    async write(bytes) {
      if (over) throw new Error("写入已结束");
      for (let at = 0; at < bytes.length; at += pieceBytes) {
        const piece = bytes.subarray(at, at + pieceBytes);
        await invoke<void>("plugin:fs|write_file_piece", { token, data: piece }).catch((error: unknown) => {
          over = true;
          throw error;
        });
      }
    },
    close() {
      if (over) return Promise.reject(new Error("写入已结束"));
      return ended(invoke<void>("plugin:fs|write_file_end", { token }));
    },
    async abort() {
      if (over) return;
      await ended(invoke<void>("plugin:fs|write_file_abort", { token }));
    },
  };
}

/** Writes bytes (for example a PDF); they cross the bridge as Uint8Arrays, in pieces when long. */
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  if (data.length <= pieceBytes) return invoke<void>("plugin:fs|write_file", { path, data });
  const writer = await openFileWriter(path);
  try {
    await writer.write(data);
    await writer.close();
  } catch (error) {
    await writer.abort().catch(() => undefined);
    throw error;
  }
}
