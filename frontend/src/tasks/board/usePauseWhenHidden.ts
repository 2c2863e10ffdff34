// A running task pauses when its page is hidden (window minimised or
// covered), so no time or score builds up unseen; the pause overlay then
// waits for the participant to continue.
import { useEffect, useRef } from "react";

export function usePauseWhenHidden(running: boolean, setPaused: (paused: boolean) => void): void {
  const setRef = useRef(setPaused);
  setRef.current = setPaused;
  useEffect(() => {
    if (!running || typeof document === "undefined") return;
    const onChange = () => {
      if (document.visibilityState === "hidden") setRef.current(true);
    };
    document.addEventListener("visibilitychange", onChange);
    return () => document.removeEventListener("visibilitychange", onChange);
  }, [running]);
}
