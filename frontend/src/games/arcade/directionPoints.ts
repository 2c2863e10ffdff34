// Where the direction games put each of the eight directions on the board.
import type { ArcadeDirection, BoardPoint } from "./gameRules";

export const directionPoints: Readonly<Record<ArcadeDirection, BoardPoint>> = Object.freeze({
  left: { x: 18, y: 50 },
  right: { x: 82, y: 50 },
  up: { x: 50, y: 18 },
  down: { x: 50, y: 82 },
  upLeft: { x: 24, y: 24 },
  upRight: { x: 76, y: 24 },
  downLeft: { x: 24, y: 76 },
  downRight: { x: 76, y: 76 },
});
