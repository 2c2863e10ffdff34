// The start-up update gate around the application root: a starting card
// while the check runs, a progress card while an update installs, and the
// application itself in every other case.
import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { isDesktop } from "../../native";
import {
  resetStartupUpdateForTests,
  startupUpdateOnce,
  type UpdateCheckResult,
  type UpdateGateConfig,
  type UpdateProgress,
} from "./startupUpdate";
import "./UpdateGate.css";

type Phase = "checking" | "updating" | "done";

interface GateSnapshot {
  phase: Phase;
  version: string;
  percent: number | null;
}

// The gate's state outlives a remount (the update runs once per page), so it
// is kept beside the one start-up update rather than in the component.
const initial: GateSnapshot = { phase: "checking", version: "", percent: null };
let snapshot = initial;
const subscribers = new Set<() => void>();

function publish(next: Partial<GateSnapshot>) {
  snapshot = { ...snapshot, ...next };
  for (const notify of subscribers) notify();
}

function subscribe(notify: () => void) {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

const getSnapshot = () => snapshot;

const onUpdating = (update: UpdateCheckResult) => publish({ phase: "updating", version: update.version });
const onProgress = (progress: UpdateProgress) => publish({ percent: progress.percent });

export function isGateActive(config: UpdateGateConfig): boolean {
  return config.enabled && config.server !== "" && isDesktop();
}

export interface UpdateGateProps {
  config: UpdateGateConfig;
  children: ReactNode;
}

export function UpdateGate({ config, children }: UpdateGateProps) {
  const active = isGateActive(config);
  const state = useSyncExternalStore(subscribe, getSnapshot);

  useEffect(() => {
    if (!active) return;
    void startupUpdateOnce(config, onUpdating, onProgress).then(() => publish({ phase: "done" }));
  }, [active, config]);

  if (!active || state.phase === "done") return <>{children}</>;

  if (state.phase === "checking") {
    return (
      <div className="jv-gate-screen">
        <div className="jv-gate-card jv-gate-loading">正在启动…</div>
      </div>
    );
  }

  const known = state.percent !== null;
  return (
    <div className="jv-gate-screen" role="alertdialog" aria-live="polite" aria-labelledby="jv-gate-title">
      <div className="jv-gate-card">
        <p className="jv-gate-eyebrow">软件更新</p>
        <h1 id="jv-gate-title">正在更新到新版本 {state.version}，请稍候…</h1>
        <div
          className="jv-update-bar"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={known ? state.percent! : undefined}
        >
          {known ? (
            <span style={{ width: `${state.percent}%` }} />
          ) : (
            <span className="jv-update-bar-indeterminate" />
          )}
        </div>
        <p className="jv-gate-foot">
          {known ? `已下载 ${state.percent}%` : "正在下载更新…"}
          。更新完成后软件会自动重新打开，请不要关闭电脑。本机训练数据不受影响。
        </p>
      </div>
    </div>
  );
}

/** Tests only: a fresh gate and a fresh start-up update. */
export function resetUpdateGateForTests(): void {
  resetStartupUpdateForTests();
  snapshot = initial;
}
