// The pause dialog of the full-screen games, shown while the lifecycle is paused.
// It brings its own styles: with its rules in a sheet that only another
// screen loads, it would sit unstyled under the board until that screen had
// been opened once.
import { useLayoutEffect, useRef } from "react";
import type { GameLifecycle } from "../../frame/useGameLifecycle";
import type { PoseInput } from "../../input/types";
import "../../styles/tokens.css";
import "./SimplePauseMenu.css";

export interface SimplePauseMenuProps {
  lifecycle: Pick<GameLifecycle, "paused" | "pauseReason" | "resume" | "recalibrate">;
  input: Pick<PoseInput, "ready" | "streamReady">;
  save: () => void;
  discard: () => void;
  calibrate?: () => void;
}

export function SimplePauseMenu(props: SimplePauseMenuProps) {
  if (!props.lifecycle.paused) return null;
  return <PauseDialog {...props} />;
}

/** The open dialog: takes the focus when it opens and gives it back when it closes. */
function PauseDialog({ lifecycle, input, save, discard, calibrate }: SimplePauseMenuProps) {
  const dialog = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const own = dialog.current;
    const before = document.activeElement;
    const first = own?.querySelector<HTMLButtonElement>("button:not(:disabled)");
    (first ?? own)?.focus();
    return () => {
      // Only when the focus is still inside (or was dropped with a removed
      // button) and the element it came from is still on the page.
      const now = document.activeElement;
      const inside = !now || now === document.body || !!own?.contains(now);
      if (inside && before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
  return (
    <section ref={dialog} className="arcade-simple-pause-menu" role="dialog" aria-modal="true" aria-label="训练已暂停" tabIndex={-1}>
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
