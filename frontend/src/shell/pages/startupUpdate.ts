// The start-up update: one check per page load, raced against a time limit;
// a found update is downloaded and installed at once while its progress is
// reported. Every failure lets the application start normally, and an
// install that stalls (no download message for a minute, or no restart half
// a minute after the package is in) counts as failed, so the gate never
// keeps the user out.
import { Channel, invoke } from "../../native";

export interface UpdateGateConfig {
  /** Software identifier in the update path. */
  slug: string;
  /** Base address of the update server; empty disables the gate. */
  server: string;
  enabled: boolean;
}

/** The build settings: VITE_VELMORA_UPDATE_SERVER (empty by default) and VITE_VELMORA_UPDATE_SLUG. */
export function gateConfigFromEnv(env: Record<string, string | boolean | undefined> = import.meta.env): UpdateGateConfig {
  const server = typeof env.VITE_VELMORA_UPDATE_SERVER === "string" ? env.VITE_VELMORA_UPDATE_SERVER.trim() : "";
  const slugSetting = typeof env.VITE_VELMORA_UPDATE_SLUG === "string" ? env.VITE_VELMORA_UPDATE_SLUG.trim() : "";
  return { slug: slugSetting || "velmora", server, enabled: server !== "" };
}

export const updateTimeoutMs = 5000;
/** Longest wait for the next download message during an install. */
export const installStallMs = 60_000;
/** Longest wait for the restart once the package has been installed. */
export const restartWaitMs = 30_000;

export interface UpdateCheckResult {
  version: string;
  currentVersion?: string;
  notes?: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  contentLength: number | null;
  percent: number | null;
}

export type StartupUpdateOutcome =
  | { outcome: "timeout" }
  | { outcome: "check-failed"; error: string }
  | { outcome: "none" }
  | { outcome: "install-failed"; version: string; error: string };

export interface StartupUpdateOptions {
  check: () => Promise<unknown>;
  install: (onMessage: (message: unknown) => void) => Promise<unknown>;
  onUpdating?: (update: UpdateCheckResult) => void;
  onProgress?: (progress: UpdateProgress) => void;
  timeoutMs?: number;
  stallMs?: number;
  restartMs?: number;
}

export function updateErrorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return "未知错误";
}

export function toUpdateProgress(message: unknown): UpdateProgress {
  const m = (message !== null && typeof message === "object" ? message : {}) as Record<string, unknown>;
  const downloaded = typeof m.downloaded === "number" && Number.isFinite(m.downloaded) ? m.downloaded : 0;
  const contentLength =
    typeof m.contentLength === "number" && Number.isFinite(m.contentLength) && m.contentLength > 0 ? m.contentLength : null;
  let percent: number | null = null;
  if (m.event === "finished") percent = 100;
  else if (contentLength !== null) percent = Math.min(100, Math.round((downloaded / contentLength) * 100));
  return { downloaded, contentLength, percent };
}

export function stallText(stallMs: number): string {
  return `更新下载已停滞：${Math.round(stallMs / 1000)} 秒内没有收到下载进度`;
}

export function noRestartText(restartMs: number): string {
  return `更新安装后 ${Math.round(restartMs / 1000)} 秒内软件没有重新启动`;
}

function isUpdate(answer: unknown): answer is UpdateCheckResult {
  return answer !== null && typeof answer === "object" && typeof (answer as { version?: unknown }).version === "string";
}

type CheckAnswer = { ok: true; value: unknown } | { ok: false; error: unknown } | { timeout: true };

/** Never rejects. */
export async function runStartupUpdate(options: StartupUpdateOptions): Promise<StartupUpdateOutcome> {
  const {
    check,
    install,
    onUpdating = () => {},
    onProgress = () => {},
    timeoutMs = updateTimeoutMs,
    stallMs = installStallMs,
    restartMs = restartWaitMs,
  } = options;

  let timer: ReturnType<typeof setTimeout> | undefined;
  const answer = await Promise.race<CheckAnswer>([
    Promise.resolve()
      .then(check)
      .then(
        (value) => ({ ok: true as const, value }),
        (error: unknown) => ({ ok: false as const, error }),
      ),
    new Promise<CheckAnswer>((resolve) => {
      timer = setTimeout(() => resolve({ timeout: true }), timeoutMs);
    }),
  ]);
  clearTimeout(timer);
  if ("timeout" in answer) return { outcome: "timeout" };
  if (!answer.ok) return { outcome: "check-failed", error: updateErrorText(answer.error) };
  if (!isUpdate(answer.value)) return { outcome: "none" };

  const update = answer.value;
  const version = update.version;
  try {
    onUpdating(update);
  } catch {
    // the card is cosmetic; the install goes on
  }

  return new Promise<StartupUpdateOutcome>((resolve) => {
    let settled = false;
    let watchdog: ReturnType<typeof setTimeout> | undefined;
    const fail = (error: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(watchdog);
      resolve({ outcome: "install-failed", version, error });
    };
    const arm = (ms: number, error: string) => {
      clearTimeout(watchdog);
      watchdog = setTimeout(() => fail(error), ms);
    };

    arm(stallMs, stallText(stallMs));
    const onMessage = (message: unknown) => {
      if (settled) return;
      const finished = (message as { event?: unknown } | null)?.event === "finished";
      // After the last byte only verifying, installing and restarting remain.
      if (finished) arm(restartMs, noRestartText(restartMs));
      else arm(stallMs, stallText(stallMs));
      try {
        onProgress(toUpdateProgress(message));
      } catch {
        // progress display only
      }
    };

    Promise.resolve()
      .then(() => install(onMessage))
      .then(
        // Installed: the native side restarts the application now.
        () => {
          if (!settled) arm(restartMs, noRestartText(restartMs));
        },
        (error: unknown) => fail(updateErrorText(error)),
      );
  });
}

let once: Promise<StartupUpdateOutcome> | null = null;

/**
 * The page's one start-up update: the first call runs it, every later call
 * gets the same outcome (its callbacks are not used).
 */
export function startupUpdateOnce(
  config: UpdateGateConfig,
  onUpdating?: (update: UpdateCheckResult) => void,
  onProgress?: (progress: UpdateProgress) => void,
): Promise<StartupUpdateOutcome> {
  if (once) return once;
  let channel: Channel | null = null;
  once = runStartupUpdate({
    check: () => invoke("app_update_check", { server: config.server, slug: config.slug, timeoutMs: updateTimeoutMs }),
    install: (onMessage) => {
      channel = new Channel(onMessage);
      return invoke("app_update_install", { onEvent: channel });
    },
    onUpdating,
    onProgress,
  }).then((result) => {
    if (result.outcome === "install-failed") {
      try {
        (channel as Channel | null)?.close();
      } catch {
        // the bridge may already be gone
      }
    }
    if (result.outcome === "check-failed" || result.outcome === "install-failed") {
      console.warn("自动更新未完成，已正常进入：", result);
    }
    return result;
  });
  return once;
}

/** Tests only: forget the page's start-up update. */
export function resetStartupUpdateForTests(): void {
  once = null;
}
