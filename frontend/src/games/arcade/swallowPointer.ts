// Pointer handlers for a card over the board: the board's simulated-input
// handlers (which capture the pointer) never see a press on the card, so its
// buttons get their clicks.
import type { PointerEvent } from "react";

const stop = (event: PointerEvent) => event.stopPropagation();

export const swallowPointer = Object.freeze({
  onPointerDown: stop,
  onPointerMove: stop,
  onPointerUp: stop,
  onPointerCancel: stop,
});
