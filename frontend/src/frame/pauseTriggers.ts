// The outside events that pause a running task or game, wired in one place:
// the page being hidden (window minimised or covered), the window losing the
// focus, and the Escape key. Each screen passes a table from trigger to its
// own pause text; a trigger missing from the table is not listened to. The
// screen's handler decides what the trigger does (pause, or leave from the
// setup screen on Escape); it gets the text from the table and, for Escape,
// the key event.
import { useEffect, useRef } from "react";

export type PauseTrigger = "hidden" | "blur" | "escape";

/** The pause text of each trigger a screen listens to. */
export type PauseTriggerTable = Readonly<Partial<Record<PauseTrigger, string>>>;

export type PauseTriggerHandler = (trigger: PauseTrigger, text: string, event?: KeyboardEvent) => void;

export interface PauseTriggerOptions {
  /** Escape events this returns false for are left alone (a repeat, a key typed into a list). */
  acceptEscape?: (event: KeyboardEvent) => boolean;
}

/** True while the page is hidden. */
export function pageIsHidden(): boolean {
  if (typeof document === "undefined") return false;
  return document.hidden || document.visibilityState === "hidden";
}

/** Listens to the triggers of `table` until the returned function is called. */
export function attachPauseTriggers(
  table: PauseTriggerTable,
  handler: PauseTriggerHandler,
  options: PauseTriggerOptions = {},
): () => void {
  if (typeof window === "undefined" || typeof document === "undefined") return () => undefined;
  const detach: Array<() => void> = [];
  const hidden = table.hidden;
  if (hidden !== undefined) {
    const onVisibility = () => {
      if (pageIsHidden()) handler("hidden", hidden);
    };
    document.addEventListener("visibilitychange", onVisibility);
    detach.push(() => document.removeEventListener("visibilitychange", onVisibility));
  }
  const blur = table.blur;
  if (blur !== undefined) {
    const onBlur = () => handler("blur", blur);
    window.addEventListener("blur", onBlur);
    detach.push(() => window.removeEventListener("blur", onBlur));
  }
  const escape = table.escape;
  if (escape !== undefined) {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      if (options.acceptEscape && !options.acceptEscape(event)) return;
      handler("escape", escape, event);
    };
    window.addEventListener("keydown", onKey);
    detach.push(() => window.removeEventListener("keydown", onKey));
  }
  return () => {
    for (const undo of detach.splice(0)) undo();
  };
}

/**
 * Listens to the triggers of `table` while `enabled`. The latest handler and
 * options are always used, so they may close over fresh state; the listeners
 * change only when the table's texts or `enabled` do.
 */
export function usePauseTriggers(
  table: PauseTriggerTable,
  handler: PauseTriggerHandler,
  enabled = true,
  options: PauseTriggerOptions = {},
): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const { hidden, blur, escape } = table;
  useEffect(() => {
    if (!enabled) return undefined;
    return attachPauseTriggers(
      { hidden, blur, escape },
      (trigger, text, event) => handlerRef.current(trigger, text, event),
      { acceptEscape: (event) => optionsRef.current.acceptEscape?.(event) ?? true },
    );
  }, [enabled, hidden, blur, escape]);
}
