import { describe, expect, it, vi } from "vitest";
import { createAirCombatState, createEnemy, makeProjectile, type AirCombatState } from "./combat";
import { advanceProjectiles, stepAirCombat } from "./step";
import { scriptedRandom, seededRandom } from "./testing";

const W = 1000;
const H = 800;
const centre = { x: W / 2, y: H / 2 };
const dt = 1 / 60;

function run(state: AirCombatState, seconds: number, cursor: (s: AirCombatState) => { x: number; y: number } = () => centre, speed = 620) {
  const frames = Math.round(seconds / dt);
  for (let i = 0; i < frames; i += 1) stepAirCombat(state, dt, W, H, cursor(state), speed, () => undefined);
}

describe("steering", () => {
  it("neither turns nor moves with the reticle on the aircraft, but keeps the throttle", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.player.angle = 1;
    stepAirCombat(s, dt, W, H, { x: centre.x + 0.4, y: centre.y }, 620, () => undefined);
    expect(s.player).toMatchObject({ x: 0, y: 0, angle: 1 });
    s.camera.x = -300; // the aircraft now sits 300 px right of the centre
    stepAirCombat(s, dt, W, H, { x: centre.x + 300.2, y: centre.y }, 620, () => undefined);
    expect(s.player.x).toBe(0);
    expect(s.throttle).toBeGreaterThan(0.5);
  });

  it.each([
    [100, false, 1],
    [50, false, 0.88],
    [25, false, 0.76],
    [25, true, 0.76 * 0.7],
  ])("at health %d (disrupted %s) flies at %f of the throttle speed", (health, disrupted, share) => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.player.health = health;
    if (disrupted) s.player.disruptedUntil = 10_000;
    const cursor = { x: W - 1, y: centre.y };
    stepAirCombat(s, 0.01, W, H, cursor, 620, () => undefined);
    expect(s.player.x).toBeCloseTo(620 * s.throttle * share * 0.01, 9);
  });
});

describe("schedule", () => {
  it("spawns first near 1486 ms and fires the first volley at 176 ms", () => {
    const s = createAirCombatState(scriptedRandom(0.1));
    const step = 0.002;
    let firstSpawn = -1;
    let firstShot = -1;
    while (s.elapsedMs < 2000) {
      stepAirCombat(s, step, W, H, centre, 620, () => undefined);
      if (firstShot < 0 && s.shotsFired > 0) firstShot = s.elapsedMs;
      if (firstSpawn < 0 && s.enemies.length > 0) firstSpawn = s.elapsedMs;
    }
    expect(firstShot).toBeCloseTo(176, 6);
    // The interval (about 2386 ms) is first covered at 1486.18 ms.
    expect(firstSpawn).toBeGreaterThanOrEqual(1486.18);
    expect(firstSpawn).toBeLessThan(1486.18 + 2.001);
  });

  it("sends the boss at 60 s with its warning and no second while it lives", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.elapsedMs = 59_990;
    s.lastSpawnAt = 1e9; // no regular spawns in the way
    stepAirCombat(s, 0.02, W, H, centre, 620, () => undefined);
    expect(s.enemies.filter((e) => e.type === "boss")).toHaveLength(1);
    expect(s.nextBossAt).toBe(150_000);
    expect(s.audioEvents).toContain("warning");
    expect(s.message).toBe("警报 · 首领机进入战场");
    s.elapsedMs = 160_000;
    stepAirCombat(s, 0.02, W, H, centre, 620, () => undefined);
    expect(s.enemies.filter((e) => e.type === "boss")).toHaveLength(1);
    s.enemies.find((e) => e.type === "boss")!.dead = true;
    stepAirCombat(s, 0.02, W, H, centre, 620, () => undefined);
    stepAirCombat(s, 0.02, W, H, centre, 620, () => undefined);
    expect(s.nextBossAt).toBe(240_000);
  });

  it("still spawns ahead at the cap, culling one far enemy behind", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.elapsedMs = 10_000;
    s.sustainedTravelMs = 5000;
    s.travelHeading = 0; // flying right
    s.player.health = 1e9;
    s.player.invulnerableUntil = 1e9;
    // The cap at 10 s is 6.
    for (let i = 0; i < 6; i += 1) s.enemies.push(createEnemy("turret", -2000 - 100 * i, 0, 0, false, scriptedRandom(0.5)));
    const cursor = { x: W - 10, y: centre.y };
    stepAirCombat(s, dt, W, H, cursor, 620, () => undefined);
    expect(s.enemies).toHaveLength(6);
    expect(s.enemies.some((e) => e.x <= -2499)).toBe(false);
    const ahead = s.enemies.find((e) => e.x > 0)!;
    expect(ahead.x).toBeGreaterThan(0.62 * W + 120);
    expect(s.lastForwardSpawnAt).toBe(s.elapsedMs);
  });
});

describe("weapons and hits", () => {
  it("silences the cannon under the laser while the ring keeps firing", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.weapons.laserUntil = 9000;
    s.weapons.ring = 1;
    s.lastSpawnAt = 1e9;
    run(s, 3);
    expect(s.audioEvents).not.toContain("shot");
    expect(s.shotsFired).toBe(14);
  });

  it("lets a piercing shot hit an enemy it overlaps on two steps, then spends it", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    const target = createEnemy("shield", 0, -200, 0, false, scriptedRandom(0.5));
    target.angle = 0; // the player is behind it: full damage
    s.enemies.push(target);
    s.bullets.push(makeProjectile({ x: 0, y: -200, angle: 0, speed: 1, damage: 13, radius: 3, life: 2, pierce: 1, color: "#fff" }));
    advanceProjectiles(s, 0.001);
    advanceProjectiles(s, 0.001);
    expect(s.shotsHit).toBe(2);
    expect(target.health).toBe(112 - 26);
    expect(s.bullets).toHaveLength(0);
  });

  it("spends hostile fire on an immune player without damage", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.bullets.push(makeProjectile({ x: 0, y: -20, angle: 0, speed: 10, damage: 10, radius: 5, life: 2, hostile: true, color: "#f00" }));
    advanceProjectiles(s, 0.01);
    expect(s.bullets).toHaveLength(0);
    expect(s.player.health).toBe(100);
    expect(s.misses).toBe(0);
  });

  it("slows enemies and their fire to 48 % under the time brake", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.weapons.slowUntil = 1e9;
    s.bullets.push(makeProjectile({ x: 0, y: -500, angle: Math.PI, speed: 100, damage: 10, radius: 5, life: 2, hostile: true, color: "#f00" }));
    advanceProjectiles(s, 1);
    expect(s.bullets[0]!.y).toBeCloseTo(-452, 9);
    expect(s.bullets[0]!.life).toBeCloseTo(1.52, 9);
  });
});

describe("a scripted battle", () => {
  // The reticle circles the screen centre, far enough out for 60 % thrust.
  const circling = (s: AirCombatState) => {
    const a = s.elapsedMs / 4000;
    return { x: centre.x + Math.cos(a) * 0.3 * W, y: centre.y + Math.sin(a) * 0.3 * H };
  };

  it("plays the same 90 s from the same seed, with these outcomes", () => {
    const play = () => {
      const s = createAirCombatState(seededRandom(45));
      run(s, 90, circling);
      return s;
    };
    const a = play();
    const b = play();
    const outcome = (s: AirCombatState) => ({
      kills: s.kills,
      score: s.score,
      misses: s.misses,
      shotsFired: s.shotsFired,
      shotsHit: s.shotsHit,
      bosses: s.bosses,
      equipment: s.equipment,
      health: Math.round(s.player.health * 1000) / 1000,
      enemies: s.enemies.length,
    });
    expect(outcome(b)).toEqual(outcome(a));
    expect(outcome(a)).toMatchInlineSnapshot(`
      {
        "bosses": 0,
        "enemies": 20,
        "equipment": 0,
        "health": 0,
        "kills": 9,
        "misses": 6,
        "score": 936,
        "shotsFired": 473,
        "shotsHit": 36,
      }
    `);
  });

  it("ends at zero hull and calls back after the death presentation", () => {
    const s = createAirCombatState(scriptedRandom(0.5));
    s.player.health = 0.5;
    s.elapsedMs = 70_000;
    s.player.invulnerableUntil = 0;
    s.lastSpawnAt = 1e9;
    s.bullets.push(makeProjectile({ x: 0, y: -10, angle: 0, speed: 0, damage: 10, radius: 5, life: 2, hostile: true, color: "#f00" }));
    const presented = vi.fn();
    stepAirCombat(s, dt, W, H, centre, 620, presented);
    expect(s.finished).toBe(true);
    expect(s.audioEvents).toContain("death");
    const at = s.elapsedMs;
    for (let i = 0; i < 43; i += 1) stepAirCombat(s, dt, W, H, centre, 620, presented);
    expect(presented).not.toHaveBeenCalled();
    stepAirCombat(s, dt, W, H, centre, 620, presented);
    expect(presented).toHaveBeenCalledTimes(1);
    expect(s.elapsedMs).toBe(at);
  });
});
