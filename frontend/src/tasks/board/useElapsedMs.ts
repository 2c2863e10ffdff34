// Active time of a running task, as component state: every 50 ms the real
// time since the previous tick is added whenever the task is active at that
// tick; inactive stretches are never added later.
import { activeTimeTickMs, useActiveTime } from "../../frame/trackingHooks";

export const elapsedTickMs = activeTimeTickMs;

export function useElapsedMs(active: boolean, resetKey: unknown = 0): number {
  return useActiveTime(active, resetKey).activeMs;
}
