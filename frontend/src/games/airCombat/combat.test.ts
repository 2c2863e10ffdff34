import { describe, expect, it } from "vitest";
import {
  applyPowerUp,
  bossWeakPoint,
  createAirCombatState,
  createEnemy,
  damageEnemy,
  damagePlayer,
  killEnemy,
  spawnExplosion,
  type AirCombatState,
} from "./combat";
import { scriptedRandom } from "./testing";

const state = (draws: number[] = [0.5], patch: (s: AirCombatState) => void = () => undefined) => {
  const s = createAirCombatState(scriptedRandom(...draws));
  patch(s);
  return s;
};

describe("enemy stats", () => {
  it("scales an elite scout at the start", () => {
    const scout = createEnemy("scout", 0, 0, 0, true, scriptedRandom(0.5));
    expect(scout).toMatchObject({ health: 16, maxHealth: 16, score: 203, shield: 0, nextShotAt: 900, nextBurstAt: 2400 });
    expect(scout.speed).toBeCloseTo(169.5, 9);
    expect(scout.size).toBeCloseTo(44.46, 9);
    expect(scout.contactDamage).toBeCloseTo(10.8, 9);
  });

  it.each([
    ["scout", 0, false, 8, 0],
    ["shield", 0, false, 112, 78],
    ["shield", 60000, true, Math.round(112 * (1 + 1.4343 * 0.17) * 2.05), Math.round(78 * (1 + 1.4343 * 0.17))],
    ["boss", 60000, false, Math.round(1200 * (1 + 1.4343 * 0.44)), 0],
  ] as const)("%s at %d ms (elite %s): health %d, shield %d", (type, ms, elite, health, shield) => {
    const enemy = createEnemy(type, 0, 0, ms, elite, scriptedRandom(0.5));
    expect(enemy.health).toBe(health);
    expect(enemy.shield).toBe(shield);
  });
});

describe("damage to enemies", () => {
  it("lets only 22 % through a shield carrier's front, all from behind", () => {
    const s = state();
    const carrier = createEnemy("shield", 0, -300, 0, false, scriptedRandom(0.5));
    carrier.angle = Math.PI; // nose down, toward the player at the origin
    damageEnemy(s, carrier, 50, { x: 0, y: -260 });
    expect(carrier.shield).toBe(28);
    expect(carrier.health).toBeCloseTo(112 - 11, 9);
    damageEnemy(s, carrier, 30, { x: 0, y: -260 });
    expect(s.message).toBe("敌方正面护盾已击破");
    carrier.angle = 0; // turned away: the player is behind it
    const before = carrier.health;
    carrier.shield = 50;
    damageEnemy(s, carrier, 20, { x: 0, y: -260 });
    expect(carrier.health).toBeCloseTo(before - 20, 9);
    expect(carrier.shield).toBe(50);
  });

  it.each([
    [0, { x: 0, y: -0.27 }, 2.4],
    [2400, { x: 0.27, y: 0 }, 2.4],
    [4800, { x: 0, y: 0.27 }, 2.4],
    [7200, { x: -0.27, y: 0 }, 2.4],
    [9600, { x: 0, y: -0.27 }, 2.4],
    [2400, { x: 0, y: -0.27 }, 0.46],
  ])("boss at %d ms hit at %o of its size takes ×%f", (ms, at, factor) => {
    const s = state([0.5], (x) => (x.elapsedMs = ms));
    const boss = createEnemy("boss", 0, 0, 0, false, scriptedRandom(0.5));
    if (factor > 1) {
      const weak = bossWeakPoint(boss, ms);
      expect(weak.x).toBeCloseTo(at.x * boss.size, 9);
      expect(weak.y).toBeCloseTo(at.y * boss.size, 9);
    }
    damageEnemy(s, boss, 100, { x: at.x * boss.size, y: at.y * boss.size });
    expect(boss.health).toBeCloseTo(1200 - 100 * factor, 9);
  });
});

describe("kills", () => {
  it("scores combos up to the cap, drops on the first kill and at most every third", () => {
    const s = state([0.99]);
    const multipliers: number[] = [];
    for (let i = 0; i < 45; i += 1) {
      const before = s.score;
      killEnemy(s, createEnemy("tracker", 0, 0, 0, false, scriptedRandom(0.5)));
      multipliers.push((s.score - before) / 160);
    }
    expect(multipliers[0]).toBeCloseTo(170 / 160, 9);
    expect(multipliers[41]).toBe(3.5);
    expect(multipliers[44]).toBe(3.5);
    expect(s.bestCombo).toBe(45);
    expect(s.drops.length).toBe(1 + Math.floor(44 / 3));
    s.elapsedMs = s.comboUntil + 1;
    killEnemy(s, createEnemy("tracker", 0, 0, 0, false, scriptedRandom(0.5)));
    expect(s.combo).toBe(1);
  });

  it("splits a splitter into two weaker scouts and counts a boss", () => {
    const s = state([0.5]);
    killEnemy(s, createEnemy("splitter", 100, 100, 0, true, scriptedRandom(0.5)));
    const scouts = s.enemies.filter((e) => e.type === "scout");
    expect(scouts.map((e) => [e.x, e.y, e.health, e.maxHealth, e.elite])).toEqual([
      [72, 100, 6, 6, false],
      [128, 100, 6, 6, false],
    ]);
    killEnemy(s, createEnemy("boss", 0, 0, 0, false, scriptedRandom(0.5)));
    expect(s.bosses).toBe(1);
    expect(s.message).toBe("首领已击毁 · 装备舱解锁");
  });

  it("lets an EMP strike the scouts a splitter it destroys releases", () => {
    const s = state([0.5]);
    const splitter = createEnemy("splitter", 0, 200, 0, false, scriptedRandom(0.5));
    splitter.health = 10;
    s.enemies.push(splitter);
    applyPowerUp(s, "emp");
    expect(s.kills).toBe(3);
    expect(s.enemies.every((e) => e.dead)).toBe(true);
  });
});

describe("damage to the player", () => {
  const hit = (s: AirCombatState, ms: number, amount: number) => {
    s.elapsedMs = ms;
    damagePlayer(s, amount, { x: 10, y: 0 }, "projectile");
  };

  it.each([
    [[4999], 0, 0],
    [[30000], 8.4, 1],
    [[60000], 10, 1],
    [[90000, 90100], 10, 1],
    [[90000, 90150], 20, 2],
  ])("hits at %o cost %f in %d hits", (times, cost, count) => {
    const s = state();
    for (const t of times) hit(s, t, 10);
    expect(s.player.health).toBeCloseTo(100 - cost, 9);
    expect(s.damageTaken).toBeCloseTo(cost, 9);
    expect(s.misses).toBe(count);
  });

  it("breaks a weak shield, disrupts the systems and takes the rest off the hull", () => {
    const s = state([0.5], (x) => (x.player.shield = 5));
    hit(s, 60000, 20);
    expect(s.player).toMatchObject({ shield: 0, health: 85, disruptedUntil: 63500, damageFlashUntil: 60520 });
    expect(s.damageTaken).toBe(15);
    expect(s.message).toBe("护盾破裂 · 引擎与武器暂时受损");
    expect(s.audioEvents).toEqual(["playerHit", "shieldBreak"]);
    expect(s.particles).toHaveLength(8);
  });
});

describe("power-ups", () => {
  it("stacks timed effects, caps levels and always pays", () => {
    const s = state();
    s.elapsedMs = 1000;
    applyPowerUp(s, "shield");
    expect(s.player.invulnerableUntil).toBe(15000);
    for (let i = 0; i < 4; i += 1) applyPowerUp(s, "spread");
    expect(s.weapons.spread).toBe(3);
    applyPowerUp(s, "laser");
    applyPowerUp(s, "laser");
    expect(s.weapons.laserUntil).toBe(19000);
    s.player.health = 80;
    applyPowerUp(s, "repair");
    expect(s.player.health).toBe(100);
    expect(s.equipment).toBe(8);
    expect(s.score).toBe(960);
    expect(s.message).toBe("获得 紧急修复");
  });
});

describe("explosions", () => {
  it.each([
    [0, 20, 9],
    [0, 300, 34],
    [211, 60, 14],
    [301, 60, 8],
    [301, 20, 6],
  ])("with %d particles, size %d makes %d", (existing, size, made) => {
    const s = state([0.5]);
    for (let i = 0; i < existing; i += 1) s.particles.push({ ...s.player, vx: 0, vy: 0, life: 1, maximumLife: 1, radius: 1, color: "", rotation: 0, spin: 0 });
    spawnExplosion(s, 0, 0, size);
    expect(s.particles.length - existing).toBe(made);
  });
});
