import { describe, expect, it } from "vitest";
import { defaultComfortRange } from "../../input/types";
import {
  createDepthRollingRun,
  depthRollingAwardCombo,
  depthRollingCheckpointGrade,
  depthRollingClearSpotAt,
  depthRollingCollect,
  depthRollingComboMultiplier,
  depthRollingExpire,
  depthRollingFailureLabels,
  depthRollingHazardAt,
  depthRollingImpactPush,
  depthRollingLevels,
  depthRollingMotionStep,
  depthRollingPendulumState,
  depthRollingPickupRadii,
  depthRollingPowerUpDurations,
  depthRollingPowerUps,
  depthRollingRespawnPoint,
  depthRollingRunObjectives,
  depthRollingScore,
  depthRollingSolidContact,
  depthRollingSpikeHit,
  depthRollingStartRun,
  type DepthRollingEvent,
  type DepthRollingPendulum,
  type DepthRollingPowerUpKind,
  type DepthRollingRun,
  type DepthRollingSettings,
} from "./rules";

const levels = depthRollingLevels();
const level = (n: number) => levels[n - 1]!;

function runAt(n: number, x: number, z: number, settings: Partial<DepthRollingSettings> = {}): DepthRollingRun {
  const run = createDepthRollingRun({ level: level(n), comfortRange: defaultComfortRange, settings });
  depthRollingStartRun(run);
  place(run, x, 5.25, z);
  return run;
}

function place(run: DepthRollingRun, x: number, y: number, z: number): void {
  Object.assign(run.ball, { x, y, z, previous: { x, y, z } });
}

const toasts = (events: DepthRollingEvent[]) => events.flatMap((event) => (event.type === "toast" ? [event.text] : []));
const cues = (events: DepthRollingEvent[]) => events.flatMap((event) => (event.type === "cue" ? [event.cue] : []));

describe("combo", () => {
  it.each([
    [0, 1],
    [2, 1],
    [3, 2],
    [5, 2],
    [6, 3],
    [11, 4],
    [12, 5],
    [40, 5],
    [-4, 1],
  ])("combo %i → multiplier %i", (combo, multiplier) => {
    expect(depthRollingComboMultiplier(combo)).toBe(multiplier);
  });

  it("adds nothing for coins 1 and 2, then 100 for the third within 2800 ms; a lapse restarts the chain", () => {
    const run = runAt(1, 0, 50);
    const bonus: number[] = [];
    for (const at of [0, 1000, 3700]) {
      run.stats.activeElapsedMs = at;
      depthRollingAwardCombo(run, 100, true);
      bonus.push(run.stats.bonusScore);
    }
    expect(bonus).toEqual([0, 0, 100]);
    expect(run.stats.currentCombo).toBe(3);
    run.stats.activeElapsedMs = 3700 + 2801;
    depthRollingExpire(run);
    expect(run.stats.currentCombo).toBe(0);
    expect(depthRollingAwardCombo(run, 100, true)).toBe(1);
    expect(run.stats.maximumCombo).toBe(3);
  });

  it("doubles under the multiplier power-up and pays perfect take-offs and near misses in full", () => {
    const run = runAt(1, 0, 50);
    run.ball.activePowerUps.set("multiplier", 8000);
    expect(depthRollingAwardCombo(run, 100, true)).toBe(2);
    expect(run.stats.bonusScore).toBe(100);
    run.stats.currentCombo = 39;
    expect(depthRollingAwardCombo(run, 100, true)).toBe(10);

    const jump = runAt(1, 0, 50);
    depthRollingAwardCombo(jump, 100, true);
    depthRollingAwardCombo(jump, 100, true);
    expect(depthRollingAwardCombo(jump, 180, false)).toBe(2);
    expect(jump.stats.bonusScore).toBe(360);

    const near = runAt(1, 0, 50);
    depthRollingAwardCombo(near, 160, false);
    expect(near.stats.bonusScore).toBe(160);
  });
});

describe("pickups", () => {
  it("collects a coin within the radius and vertical reach, and ledge coins only from the ledge", () => {
    const run = runAt(1, 1.79, 22);
    depthRollingCollect(run);
    expect(run.stats.coins.has("l1-center-1")).toBe(true);
    expect(cues(run.events)).toEqual(["coin"]);

    const far = runAt(1, 1.81, 22);
    depthRollingCollect(far);
    expect(far.stats.coins.size).toBe(0);

    const assisted = runAt(1, 2.4, 22, { assistance: "assisted" });
    depthRollingCollect(assisted);
    expect(assisted.stats.coins.size).toBe(1);

    const l3 = level(3);
    const coin = l3.coins.find((item) => item.id === "l3-ledge-1")!;
    const deck = runAt(3, coin.x, coin.z);
    depthRollingCollect(deck);
    expect(deck.stats.coins.has(coin.id)).toBe(false);
    place(deck, coin.x, 7.95, coin.z);
    depthRollingCollect(deck);
    expect(deck.stats.coins.has(coin.id)).toBe(true);
  });

  it.each([
    ["standard", { coin: 1.8, magnetCoin: 5.5, powerUp: 1.75, heart: 1.9, coinVertical: 2.2, powerUpVertical: 2.25 }],
    ["assisted", { coin: 2.5, magnetCoin: 6.2, powerUp: 2.4, heart: 2.6, coinVertical: 2.2, powerUpVertical: 2.25 }],
  ] as const)("%s pickup radii", (assistance, radii) => {
    expect(depthRollingPickupRadii(assistance)).toEqual(radii);
  });

  it("takes the heart only below three hearts", () => {
    const full = runAt(3, 3, 218);
    depthRollingCollect(full);
    expect(full.stats.heartCollected).toBe(false);
    full.stats.health = 2;
    depthRollingCollect(full);
    expect(full.stats).toMatchObject({ heartCollected: true, health: 3 });
    expect(cues(full.events)).toContain("heart");
  });

  // One table row per power-up kind: the level it lies on.
  it.each([
    ["shield", 2, "l2-shield"],
    ["magnet", 1, "l1-magnet"],
    ["slowTime", 3, "l3-slow"],
    ["airStabilizer", 4, "l4-air"],
    ["multiplier", 5, "l5-multiplier"],
  ] as const)("%s: taken once per life, 250 the first time in the run, lasts its duration", (kind, n, id) => {
    const spot = level(n).powerUps.find((item) => item.id === id)!;
    const run = runAt(n, spot.x, spot.z);
    run.stats.activeElapsedMs = 1000;
    depthRollingCollect(run);
    const label = depthRollingPowerUps[kind as DepthRollingPowerUpKind].label;
    expect(toasts(run.events)).toContain(`${label} 已激活`);
    expect(run.stats.bonusScore).toBe(250);
    expect(run.ball.activePowerUps.get(kind)).toBe(1000 + depthRollingPowerUpDurations[kind]);
    expect(run.ball.shieldCharges).toBe(kind === "shield" ? 1 : 0);
    depthRollingCollect(run);
    expect(run.stats.bonusScore).toBe(250);

    run.events = [];
    const duration = depthRollingPowerUpDurations[kind];
    run.stats.activeElapsedMs = Number.isFinite(duration) ? 1000 + duration - 1 : 1e9;
    depthRollingExpire(run);
    expect(run.ball.activePowerUps.has(kind)).toBe(true);
    if (Number.isFinite(duration)) {
      run.stats.activeElapsedMs = 1000 + duration;
      depthRollingExpire(run);
      expect(run.ball.activePowerUps.has(kind)).toBe(false);
      expect(toasts(run.events)).toEqual([`${label} 已结束`]);
    }

    // Taken again after a respawn restored it: no second first-take bonus.
    run.ball.collectedPowerUpIds.delete(id);
    depthRollingCollect(run);
    expect(run.stats.bonusScore).toBe(250);
    expect(run.ball.activePowerUps.has(kind)).toBe(true);
  });

  it("magnet widens the coin radius; slow time slows the hazard clock; the stabiliser widens air steering", () => {
    const magnet = runAt(1, 5, 22);
    magnet.ball.activePowerUps.set("magnet", 6000);
    depthRollingCollect(magnet);
    expect(magnet.stats.coins.has("l1-center-1")).toBe(true);

    const slow = runAt(3, 0, 20);
    slow.ball.activePowerUps.set("slowTime", 4000);
    depthRollingMotionStep(slow, 0.02, 100, null);
    expect(slow.ball.hazardElapsedMs).toBeCloseTo(9, 9);
    expect(slow.stats.activeElapsedMs).toBeCloseTo(20, 9);

    const airVx = (stabilised: boolean) => {
      const run = runAt(8, 0, 30);
      if (stabilised) run.ball.activePowerUps.set("airStabilizer", 1e6);
      run.ball.grounded = false;
      Object.assign(run.ball, { y: 30, vy: 0 });
      for (let t = 0; t <= 2000; t += 20) depthRollingMotionStep(run, 0.02, t, { yaw: -30, pitch: 0, roll: 0 });
      return run.ball.vx;
    };
    expect(airVx(false)).toBeCloseTo(9.92 * 1.24, 1);
    expect(airVx(true)).toBeCloseTo(9.92 * 1.24 * 1.35, 1);
  });

  it("grades a new checkpoint, and a second pass counts for the streak and centring but pays nothing", () => {
    const run = runAt(1, 0.5, 104);
    run.stats.currentCombo = 5;
    run.stats.comboExpiresAt = 1e9;
    run.ball.z = 106;
    depthRollingCollect(run);
    expect(toasts(run.events)).toEqual(["检查点 S 级 · +300"]);
    expect(run.stats.centeredTargetIds.has("l1-cp1")).toBe(true);
    expect(run.ball.checkpointStreak).toBe(1);

    // Respawned behind it: the streak set was emptied.
    run.events = [];
    run.ball.streakCheckpointIds.clear();
    run.ball.checkpointStreak = 0;
    place(run, 0, 5.25, 104);
    run.ball.z = 106;
    depthRollingCollect(run);
    expect(run.events).toEqual([]);
    expect(run.stats.bonusScore).toBe(300);
    expect(run.ball.checkpointStreak).toBe(1);

    expect(depthRollingCheckpointGrade({ deathsSinceCheckpoint: 0, combo: 5 })).toBe("S");
    expect(depthRollingCheckpointGrade({ deathsSinceCheckpoint: 0, combo: 4 })).toBe("A");
    expect(depthRollingCheckpointGrade({ deathsSinceCheckpoint: 1, combo: 9 })).toBe("B");
  });

  it("skips a checkpoint passed below the deck or while rolling off an edge", () => {
    const low = runAt(1, 0, 104);
    place(low, 0, 5.0, 104);
    low.ball.z = 106;
    depthRollingCollect(low);
    expect(low.stats.checkpoints.size).toBe(0);
    const edge = runAt(1, 0, 104);
    edge.ball.z = 106;
    edge.ball.fallingOffTrack = true;
    depthRollingCollect(edge);
    expect(edge.stats.checkpoints.size).toBe(0);
    const high = runAt(1, 0, 104);
    Object.assign(high.ball, { y: 9, z: 106 });
    depthRollingCollect(high);
    expect(high.stats.checkpoints.has("l1-cp1")).toBe(true);
  });
});

describe("hazards", () => {
  const hammer = level(3).obstacles[0] as DepthRollingPendulum; // l3-move1 (0, 66) 1.65 / 6.8 / 0.68 / 0.78 / 0

  it("swings the hammer across the track", () => {
    const rest = depthRollingPendulumState(hammer, 0);
    expect(rest.head.x).toBe(0);
    expect(rest.head.y).toBeCloseTo(4 + 0.55 + 1.65, 12);
    expect(rest.lateralVelocity).toBeCloseTo(6.8 * 0.78 * Math.PI * 0.68, 9);
    // A quarter period later the arm is at full swing and at rest.
    const side = depthRollingPendulumState(hammer, 1000 / (2 * 0.78));
    expect(side.angle).toBeCloseTo(0.68, 9);
    expect(side.head.x).toBeCloseTo(Math.sin(0.68) * 6.8, 9);
    expect(side.lateralVelocity).toBeCloseTo(0, 9);
  });

  it("reports spikes below y 6.7, then hammers and walls", () => {
    expect(depthRollingHazardAt(level(1), { x: -0.2 + 1.89, y: 5.25, z: 229 }, 0)).toBe("spike");
    expect(depthRollingHazardAt(level(1), { x: -0.2 + 1.9, y: 5.25, z: 229 }, 0)).toBeNull();
    expect(depthRollingHazardAt(level(1), { x: -0.2, y: 6.71, z: 229 }, 0)).toBeNull();
    expect(depthRollingHazardAt(level(3), { x: 0, y: 5.25, z: 66 }, 0)).toBe("pendulum");
    expect(depthRollingHazardAt(level(3), { x: 0, y: 5.25, z: 236 }, 0)).toBe("barrier");
    expect(depthRollingHazardAt(level(3), { x: 0, y: 8.1, z: 238 }, 0)).toBeNull();
  });

  it("gives wall contacts outward normals, also from inside the box", () => {
    const front = depthRollingSolidContact(level(3), { x: 0, y: 5.25, z: 236 }, 0)!;
    expect(front.obstacleId).toBe("l3-wall");
    expect(front.normal).toEqual({ x: 0, y: 0, z: -1 });
    expect(front.penetration).toBeCloseTo(1.25 - 0.8, 9);
    const inside = depthRollingSolidContact(level(3), { x: 0, y: 5.25, z: 237.2 }, 0)!;
    expect(inside.normal).toEqual({ x: 0, y: 0, z: -1 });
    expect(inside.penetration).toBeCloseTo(1.25 + 0.4, 9);
    const top = depthRollingSolidContact(level(3), { x: 0, y: 7.5, z: 238 }, 0)!;
    expect(top.normal).toEqual({ x: 0, y: 1, z: 0 });
  });

  it.each([
    [11.33, -1, 11.5],
    [-1, 1, -9.5],
    [0, -0.3, -8.8],
    [0, 0, 8.8],
  ])("hammer push for head speed %f and normal x %f is %f", (velocity, normalX, push) => {
    expect(depthRollingImpactPush(velocity, normalX)).toBeCloseTo(push, 9);
  });
});

describe("spike hits", () => {
  it("lets a shield absorb one hit; the next hit 1.2 s later costs a heart", () => {
    const run = runAt(2, -1.4, 58);
    run.ball.shieldCharges = 1;
    run.ball.activePowerUps.set("shield", Number.POSITIVE_INFINITY);
    depthRollingSpikeHit(run, 1000);
    expect(run.stats.health).toBe(3);
    expect(run.ball.shieldCharges).toBe(0);
    expect(run.ball.activePowerUps.has("shield")).toBe(false);
    expect(run.ball.invulnerableUntil).toBe(2200);
    expect(toasts(run.events)).toEqual(["能量护盾吸收冲击"]);
    depthRollingSpikeHit(run, 2200);
    expect(run.stats).toMatchObject({ health: 2, spikeHits: 1 });
    expect(run.ball).toMatchObject({ vy: 5.2, grounded: false, invulnerableUntil: 3400 });
  });

  it("ends the life at the third unshielded hit, counted once", () => {
    const run = runAt(2, -1.4, 58);
    for (const clock of [1000, 2500, 4000]) {
      place(run, -1.4, 5.25, 58);
      depthRollingSpikeHit(run, clock);
    }
    expect(run.state).toBe("recovering");
    expect(run.stats).toMatchObject({ spikeHits: 3, deaths: 1, health: 0, failureBreakdown: { water: 0, spike: 3, impact: 0 } });
    // Moved back off the spike row.
    expect(depthRollingHazardAt(level(2), run.ball, run.ball.hazardElapsedMs)).toBeNull();
    expect(run.ball.z).toBeLessThan(58);
    expect(run.ball).toMatchObject({ recoveryFailure: "spike", recoveryEndsAt: 7000, speed: 0 });
    expect(depthRollingFailureLabels).toEqual({ water: "坠入海面", spike: "触碰尖刺" });
  });
});

describe("respawn point and clear spots", () => {
  it.each([
    ["no checkpoint passed: the level start", 1, [], 200, { x: 0, y: 5.25, z: 2 }, undefined, []],
    ["past the second checkpoint", 1, ["l1-cp1", "l1-cp2"], 200, { x: 0, y: 5.25, z: 178 }, "l1-cp2", ["l1-magnet"]],
    ["a passed checkpoint beyond the furthest z is not used", 1, ["l1-cp1", "l1-cp2"], 150, { x: 0, y: 5.25, z: 105 }, "l1-cp1", []],
    ["the start stretch brings back its power-ups", 3, [], 80, { x: 0, y: 5.25, z: 2 }, undefined, ["l3-slow"]],
    ["last checkpoint: the stretch runs to the finish", 4, ["l4-cp4"], 480, { x: 1.1, y: 5.25, z: 365 }, "l4-cp4", []],
  ])("%s", (_name, n, passed, furthest, point, checkpointId, restore) => {
    const result = depthRollingRespawnPoint(level(n), new Set(passed), furthest);
    expect(result.point).toEqual(point);
    expect(result.checkpointId).toBe(checkpointId);
    expect(result.restorePowerUpIds).toEqual(restore);
  });

  it.each([
    ["open deck", 1, 50, { x: 0, y: 5.25, z: 50 }],
    ["spike row ahead", 1, 225, null],
    ["a gap", 4, 80, null],
    ["a pad ahead", 4, 70, null],
    ["a hammer ahead", 3, 60, null],
    ["a wall ahead", 3, 232, null],
  ] as const)("clear spot: %s", (_name, n, z, expected) => {
    expect(depthRollingClearSpotAt(level(n), z)).toEqual(expected);
  });
});

describe("objectives and score", () => {
  it("reads progress from the run statistics, capped at the target", () => {
    const run = runAt(6, 0, 10);
    run.stats.centeredTargetIds = new Set(["l6-cp1", "l6-cp2", "l6-cp3", "l1-cp1"]);
    run.stats.maximumCheckpointStreaks.set(6, 2).set(1, 3);
    run.stats.visitedLedgeIds.add("l6-bonus-b");
    expect(depthRollingRunObjectives(level(6), run.stats).map(({ id, current, target, complete }) => [id, current, target, complete])).toEqual([
      ["alignment", 2, 2, true],
      ["checkpoint-streak", 2, 3, false],
      ["bonus-route", 1, 2, false],
    ]);
  });

  it.each([
    [{ coins: 10, checkpoints: 2, levelsCompleted: 0, deaths: 3, bonusScore: 300 }, 1440],
    [{ coins: 0, checkpoints: 0, levelsCompleted: 0, deaths: 4 }, 0],
    [{ coins: 23, checkpoints: 3, levelsCompleted: 1, deaths: 0, bonusScore: 1000 }, 5250],
  ])("score %j is %i", (input, score) => {
    expect(depthRollingScore(input)).toBe(score);
  });
});
