// The pause dialog of the full-screen games, shown while the lifecycle is paused.
import type { GameLifecycle } from "../../frame/useGameLifecycle";
import type { PoseInput } from "../../input/types";

export interface SimplePauseMenuProps {
  lifecycle: Pick<GameLifecycle, "paused" | "pauseReason" | "resume" | "recalibrate">;
  input: Pick<PoseInput, "ready" | "streamReady">;
  save: () => void;
  discard: () => void;
  calibrate?: () => void;
}

export function SimplePauseMenu({ lifecycle, input, save, discard, calibrate }: SimplePauseMenuProps) {
  if (!lifecycle.paused) return null;
  return (
    <section className="arcade-simple-pause-menu" role="dialog" aria-modal="true" aria-label="训练已暂停">
      <div>
        <strong>{lifecycle.pauseReason}</strong>
        <p>当前不计时、不判分；本局进度和样本保留。</p>
        <button type="button" className="primary" disabled={!input.ready} onClick={() => lifecycle.resume()}>
          继续训练
        </button>
        <button
          type="button"
          disabled={!input.streamReady}
          onClick={() => (calibrate ? calibrate() : lifecycle.recalibrate())}
        >
          重新校准
        </button>
        <button type="button" onClick={save}>
          结束并保存
        </button>
        <button type="button" onClick={discard}>
          放弃本局并返回首页
        </button>
      </div>
    </section>
  );
}
