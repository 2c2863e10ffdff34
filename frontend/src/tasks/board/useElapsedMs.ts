// Active time of a running task, as component state: a 50 ms interval adds
// the real time since its previous tick whenever the task is active at that
// tick. The flag is read through a reference, so the interval never restarts,
// and the previous-tick time moves on every tick, so inactive stretches are
// never added later.
import { useEffect, useRef, useState } from "react";

export const elapsedTickMs = 50;

export function useElapsedMs(active: boolean, resetKey: unknown = 0): number {
  const [elapsed, setElapsed] = useState(0);
  const activeRef = useRef(active);
  activeRef.current = active;
  const totalRef = useRef(0);

  useEffect(() => {
    totalRef.current = 0;
    setElapsed(0);
  }, [resetKey]);

  useEffect(() => {
    let last = performance.now();
    const id = setInterval(() => {
      const now = performance.now();
      const step = Math.max(0, now - last);
      last = now;
      if (!activeRef.current) return;
      totalRef.current += step;
      setElapsed(totalRef.current);
    }, elapsedTickMs);
    return () => clearInterval(id);
  }, []);

  return elapsed;
}
