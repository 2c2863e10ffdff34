// A running task pauses when its page is hidden (window minimised or
// covered), so no time or score builds up unseen; the pause overlay then
// waits for the participant to continue.
import { usePauseTriggers } from "../../frame/pauseTriggers";

const hiddenTrigger = Object.freeze({ hidden: "hidden" });

export function usePauseWhenHidden(running: boolean, setPaused: (paused: boolean) => void): void {
  usePauseTriggers(hiddenTrigger, () => setPaused(true), running);
}
