// The air-combat game's generated media: the player's jet and the enemy sheet.
import type { MediaModule } from "../framework";
import { encodePng } from "../images";
import { airCombatEnemiesPath, airCombatPlayerPath, airCombatSprites } from "../../../src/games/airCombat/media";
import { renderEnemySheet, renderPlayerSprite } from "./sprites";

export const airCombatMedia: MediaModule = {
  name: "airCombat",
  sources: ["airCombat", "../../src/games/airCombat/media.ts"],
  jobs: () => [
    {
      id: "player-sprite",
      outputs: [airCombatPlayerPath],
      params: airCombatSprites.player,
      build: () => {
        const { rgb, alpha } = renderPlayerSprite(airCombatSprites.player.width);
        return { [airCombatPlayerPath]: encodePng(rgb, alpha) };
      },
    },
    {
      id: "enemy-sheet",
      outputs: [airCombatEnemiesPath],
      params: airCombatSprites.enemies,
      build: () => {
        const { width, height, columns, rows } = airCombatSprites.enemies;
        const { rgb, alpha } = renderEnemySheet(width, height, columns, rows);
        return { [airCombatEnemiesPath]: encodePng(rgb, alpha) };
      },
    },
  ],
};
