// Writes a session that could not be stored, with its samples, to a file the
// user picks (a download in browser mode), so a save that keeps failing never
// costs the recording.
import { saveTextFile } from "../data/files";

export const unsavedSessionSchema = "velmora-unsaved-session-v1";

export interface UnsavedSessionFile {
  schema: typeof unsavedSessionSchema;
  exportedAt: string;
  session: unknown;
  samples: unknown[];
  thoraxSamples?: unknown[];
}

export function unsavedSessionText(
  session: { id: string },
  samples: readonly unknown[],
  thoraxSamples?: readonly unknown[],
  now = new Date(),
): string {
  const file: UnsavedSessionFile = {
    schema: unsavedSessionSchema,
    exportedAt: now.toISOString(),
    session,
    samples: [...samples],
  };
  if (thoraxSamples && thoraxSamples.length > 0) file.thoraxSamples = [...thoraxSamples];
  return JSON.stringify(file, null, 2);
}

export function unsavedSessionFileName(session: { id: string; startedAt?: unknown }): string {
  const day = typeof session.startedAt === "string" ? session.startedAt.slice(0, 10) : "";
  // Only safe characters reach the file name.
  const safe = (text: string) => text.replace(/[^0-9A-Za-z-]/g, "");
  return `Velmora-未保存记录-${safe(day)}-${safe(session.id).slice(0, 8)}.json`;
}

/** True when written, false when the user cancelled the dialog. */
export function exportUnsavedSession(
  session: { id: string; startedAt?: unknown },
  samples: readonly unknown[],
  thoraxSamples?: readonly unknown[],
): Promise<boolean> {
  return saveTextFile(unsavedSessionFileName(session), unsavedSessionText(session, samples, thoraxSamples), "JSON 文件", ["json"]);
}
