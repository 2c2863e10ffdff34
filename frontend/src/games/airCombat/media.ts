// Air combat's generated sprites, shared by the game and the media generator:
// the player's jet (512 x 512) and the enemy sheet (768 x 512, 3 x 2 cells),
// both top-down, nose up, on a transparent background. The names carry a
// hash of the pictures' description, so a changed picture never meets a
// cached one.
import { fnv1aHex } from "../../math";

export const airCombatSprites = Object.freeze({
  player: Object.freeze({ width: 512, height: 512 }),
  enemies: Object.freeze({ width: 768, height: 512, columns: 3, rows: 2 }),
  /** Bumped whenever the drawing itself changes. */
  version: 1,
});

const hash = fnv1aHex(JSON.stringify(airCombatSprites));
export const airCombatPlayerPath = `/assets/aircombat-player-training-v1-${hash}.png`;
export const airCombatEnemiesPath = `/assets/aircombat-enemies-training-v1-${hash}.png`;
