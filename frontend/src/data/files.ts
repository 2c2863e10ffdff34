// The only way the frontend writes and reads user text files: the host's
// save and open dialogs with its text-file access on the desktop, a download
// (writing) in browser mode.
import { isDesktop } from "../native/bridge";
import { errorText, ZuzuStorageError } from "./model";

function fileError(error: unknown): ZuzuStorageError {
  return error instanceof ZuzuStorageError ? error : new ZuzuStorageError("backup", errorText(error), error);
}

/** True when the text was written or handed to the browser, false when the user cancelled. */
export async function saveTextFile(name: string, text: string, filterName: string, extensions: string[]): Promise<boolean> {
  if (!isDesktop()) {
    const url = URL.createObjectURL(new Blob([text], { type: "application/json;charset=utf-8" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    return true;
  }
  try {
    const path = await pickSavePath(name, filterName, extensions);
    if (path === undefined) return false;
    const { fs } = await import("../native/index");
    await fs.writeTextFile(path, text);
    return true;
  } catch (error) {
    throw fileError(error);
  }
}

/** Desktop: the path picked in the save dialog; undefined when the user cancelled. */
export async function pickSavePath(name: string, filterName: string, extensions: string[]): Promise<string | undefined> {
  try {
    const { dialog } = await import("../native/index");
    const path = await dialog.save({ defaultPath: name, filters: [{ name: filterName, extensions }] });
    return path ?? undefined;
  } catch (error) {
    throw fileError(error);
  }
}

/** Desktop: the one file picked in the open dialog; undefined when nothing was chosen. */
export async function pickOpenPath(filterName: string, extensions: string[]): Promise<string | undefined> {
  try {
    const { dialog } = await import("../native/index");
    const path: unknown = await dialog.open({ multiple: false, directory: false, filters: [{ name: filterName, extensions }] });
    return typeof path === "string" ? path : undefined;
  } catch (error) {
    throw fileError(error);
  }
}

/** The chosen file's text; undefined when nothing was chosen, and always in browser mode. */
export async function openTextFile(filterName: string, extensions: string[]): Promise<string | undefined> {
  if (!isDesktop()) return undefined;
  const path = await pickOpenPath(filterName, extensions);
  if (path === undefined) return undefined;
  try {
    const { fs } = await import("../native/index");
    return await fs.readTextFile(path);
  } catch (error) {
    throw fileError(error);
  }
}
