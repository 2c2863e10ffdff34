// Simulation steps per second on one core with the battle at its enemy cap:
// ten minutes in (cap 100), the list topped up before every batch of 60
// steps, an unkillable player with every weapon, and the reticle circling.
import { bench, describe } from "vitest";
import { createAirCombatState, spawnEnemy } from "./combat";
import { pickEnemyType, enemyCap } from "./rules";
import { stepAirCombat } from "./step";
import { seededRandom } from "./testing";

const W = 1280;
const H = 732;
const state = createAirCombatState(seededRandom(9));
state.elapsedMs = 620_000;
state.nextBossAt = Infinity;
Object.assign(state.weapons, { spread: 3, homing: 3, pierce: 2, ring: 3, drones: 3 });
const cap = enemyCap(state.elapsedMs);

function topUp() {
  state.player.health = 100;
  state.player.invulnerableUntil = Infinity;
  while (state.enemies.length < cap) spawnEnemy(state, pickEnemyType(state.elapsedMs, state.random), W, H, false);
  for (const enemy of state.enemies) {
    // Keep them near: respawned enemies start beyond the screen edge.
    enemy.x = state.player.x + ((enemy.x - state.player.x) % 700);
    enemy.y = state.player.y + ((enemy.y - state.player.y) % 500);
  }
}

describe(`air combat step at the enemy cap (${cap} enemies; steps/s = hz × 60)`, () => {
  bench("60 steps of 1/60 s", () => {
    topUp();
    for (let i = 0; i < 60; i += 1) {
      const a = state.elapsedMs / 3000;
      stepAirCombat(state, 1 / 60, W, H, { x: W / 2 + Math.cos(a) * 400, y: H / 2 + Math.sin(a) * 250 }, 620, () => undefined);
      state.audioEvents.length = 0;
    }
  });
});
