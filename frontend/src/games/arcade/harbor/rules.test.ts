import { describe, expect, it } from "vitest";
import { advanceReef, harborReward, harborSpawnInterval, isReefHit, newHarborRound, reefScale, stepHarbor, type HarborRound, type Reef } from "./rules";

const reef = (id: string, x: number, y: number, fields: Partial<Reef> = {}): Reef => ({
  id,
  x,
  y,
  sizeFactor: 1,
  rotation: 0,
  variant: "granite",
  resolved: false,
  hit: false,
  ...fields,
});

const round = (reefs: Reef[], lastSpawnAt = 0): HarborRound => ({ reefs, lastSpawnAt, crashed: false, nextId: 10 });

describe("reef rules", () => {
  it.each([
    [1, 17, 10, 1450],
    [2, 22, 12, 1120],
    [3, 28, 14, 880],
  ])("level %i: %f %%/s, %i points, a reef every %i ms", (level, speed, points, interval) => {
    expect(advanceReef(42, level, 1)).toBe(42 + speed);
    expect(advanceReef(42, level, -1)).toBe(42);
    expect(harborReward(level)).toBe(points);
    expect(harborSpawnInterval(level)).toBe(interval);
  });

  it("draws a reef at 0.16 of its size at the horizon and 1.2 at the bottom", () => {
    expect(reefScale(42, 1)).toBeCloseTo(0.16, 10);
    expect(reefScale(30, 1.1)).toBeCloseTo(0.176, 10);
    expect(reefScale(100, 1)).toBeCloseTo(1.2, 10);
    expect(reefScale(100, 2)).toBeCloseTo(1.5, 10);
    expect(reefScale(82, 1)).toBeCloseTo(0.8, 1);
  });

  it.each([
    [50, 82, 50, true],
    [56.1, 82, 50, true],
    [56.3, 82, 50, false],
    [50, 86.1, 50, true],
    [50, 77.5, 50, false],
    [50, 60, 50, false],
  ])("reef at (%f, %f) and boat at %f: hit %s", (x, y, boatX, hit) => {
    expect(isReefHit(x, y, 1, boatX)).toBe(hit);
  });
});

describe("a harbour frame", () => {
  it("rewards a reef passing beside the boat once, at y 91", () => {
    let r = round([reef("a", 20, 90.9)]);
    let res = stepHarbor(r, 0.01, 1, 80, 10);
    expect(res.rewards).toEqual([10]);
    r = res.round;
    res = stepHarbor(r, 0.05, 1, 80, 20);
    expect(res.rewards).toEqual([]);
    expect(res.round.reefs[0]!.resolved).toBe(true);
  });

  it("marks only the first of two reefs hitting in one frame and stops spawning", () => {
    const res = stepHarbor(round([reef("a", 50, 82), reef("b", 51, 82), reef("c", 10, 95)]), 0, 1, 50, 99999);
    expect(res.crashed).toBe(true);
    expect(res.round.reefs.map((x) => [x.id, x.hit, x.resolved])).toEqual([
      ["a", true, true],
      ["b", false, false],
      ["c", false, false],
    ]);
    expect(res.round.reefs).toHaveLength(3);
    expect(stepHarbor(res.round, 0.05, 1, 50, 100000).round).toBe(res.round);
  });

  it("spawns at the level's interval and drops reefs from y 114", () => {
    const r = round([reef("a", 20, 113.9, { resolved: true })], 1000);
    expect(stepHarbor(r, 0.001, 2, 50, 2119).round.reefs).toHaveLength(1);
    const res = stepHarbor(r, 0.01, 2, 50, 2120, () => 0.5);
    expect(res.round.reefs.map((x) => x.id)).toEqual(["reef11"]);
    expect(res.round.reefs[0]).toMatchObject({ x: 50, y: 42, sizeFactor: 0.99, rotation: 0, variant: "jagged" });
    expect(res.round.lastSpawnAt).toBe(2120);
  });

  it("starts with a reef at y 48 within the start level's margin", () => {
    const low = newHarborRound(1, 0, () => 0).reefs[0]!;
    const high = newHarborRound(3, 0, () => 0.999999).reefs[0]!;
    expect(low).toMatchObject({ x: 16, y: 48, variant: "granite" });
    expect(high.x).toBeCloseTo(89, 3);
  });

  it("a scripted head path: dodging the first reef, then holding still into the next", () => {
    // first reef straight ahead; the boat sits far right until it has passed
    let r = round([reef("a", 50, 48)], 0);
    let now = 0;
    const rewards: number[] = [];
    let crashed = false;
    for (let i = 0; i < 400 && !crashed; i += 1) {
      now += 50;
      const boatX = now < 2600 ? 85 : 50;
      const res = stepHarbor(r, 0.05, 1, boatX, now, () => 0.5);
      r = res.round;
      rewards.push(...res.rewards);
      crashed = res.crashed;
    }
    // the reef at 50 passes by at 85; the next, spawned at 1450 ms at x 50, hits the still boat
    expect(rewards).toEqual([10]);
    expect(crashed).toBe(true);
    expect(r.reefs.find((x) => x.hit)!.id).toBe("reef11");
  });
});
