// Writes a session that could not be stored, with its samples, to a file the
// user picks (a download in browser mode), so a save that keeps failing never
// costs the recording.
import { dialog, fs, isDesktop } from "../native";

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
export async function exportUnsavedSession(
  session: { id: string; startedAt?: unknown },
  samples: readonly unknown[],
  thoraxSamples?: readonly unknown[],
): Promise<boolean> {
  const text = unsavedSessionText(session, samples, thoraxSamples);
  const name = unsavedSessionFileName(session);
  if (isDesktop()) {
    const path = await dialog.save({ defaultPath: name, filters: [{ name: "JSON 文件", extensions: ["json"] }] });
    if (!path) return false;
    await fs.writeTextFile(path, text);
    return true;
  }
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  return true;
}
