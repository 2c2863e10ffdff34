import { describe, expect, it } from "vitest";
import { createRandom } from "../../../math";
import {
  birdConstants,
  birdHeightForPitch,
  birdScore,
  candyArc,
  candyCount,
  isCandyPicked,
  isPipeCollision,
  newBirdRound,
  pipeGapSize,
  stepBird,
  type BirdRound,
} from "./rules";

const half = birdConstants.wallWidth / 2;

describe("canyon walls", () => {
  it.each([
    [0, 1, 35.5],
    [1, 1, 33.625],
    [2, 1, 31.75],
    [13, 1, 11.125],
    [14, 1, 9.3],
    [40, 1, 9.3],
    [0, 3, 30.5],
    [0, 9, 30.5],
    [-2, 1, 35.5],
  ])("wall %i at difficulty %i has a gap of %f", (index, difficulty, gap) => {
    expect(pipeGapSize(index, difficulty)).toBeCloseTo(gap, 10);
  });

  it.each([
    // screen x, bird y, collides
    [47, 50, false], // a bird exactly filling the gap
    [47, 50.01, true],
    [47, 49.99, true],
    [52.9, 55, true],
    [53, 55, false], // not yet reached
    [39.7, 55, true], // right edge at 47.1
    [39.6, 55, false], // already past
  ])("wall at %f and bird at %f: %s", (x, y, hit) => {
    expect(isPipeCollision(y, { x, gapY: 50, gapSize: 6.2 })).toBe(hit);
  });

  it("keeps the whole gap 4 away from the edges", () => {
    for (const r of [0, 0.9999]) {
      const round = newBirdRound(1, () => r);
      const w = round.walls[0]!;
      expect(Math.min(w.gapY - w.gapSize / 2, 100 - (w.gapY + w.gapSize / 2))).toBeCloseTo(4, 1);
    }
  });
});

describe("candies", () => {
  it("lays arcs that bulge 3 up in the middle, in three tones", () => {
    const arc = candyArc(0, 10, 50, 50, 3);
    expect(arc.map((c) => [c.x, c.y, c.tone])).toEqual([
      [0, 50, 0],
      [5, 47, 1],
      [10, 50, 2],
    ]);
    expect(candyArc(0, 10, 40, 60, 1)[0]).toMatchObject({ x: 5, y: 47 });
    expect(candyCount(3, 3)).toBe(2);
  });

  it("starts with 28 candies to the first gap and then 20 new ones per wall", () => {
    const round = newBirdRound(1, createRandom(3).next);
    expect(candyCount(55, 110 + half)).toBe(28);
    expect(round.candies).toHaveLength(28 + 20);
  });

  it("holds 21 candies on every arc between two gaps, whatever the wall index", () => {
    // Gap centres carry float noise (at wall 9 the centres are 44.000000000000014 apart,
    // which alone would give 22); the count comes from the walls' own spacing.
    expect(Math.ceil((110 + 44 * 10 + half - (110 + 44 * 9 + half)) / 2.2) + 1).toBe(22);
    const rnd = createRandom(11);
    const open = (r: BirdRound): BirdRound => ({ ...r, walls: r.walls.map((w) => ({ ...w, gapSize: 200 })) });
    let round = open(newBirdRound(1, rnd.next));
    const seen = new Set(round.candies.map((c) => c.id));
    const perWall: number[] = [];
    while (perWall.length < 40) {
      const walls = round.nextWallIndex;
      round = open(stepBird(round, 0.08, 0, rnd.next).round);
      const fresh = round.candies.filter((c) => !seen.has(c.id));
      fresh.forEach((c) => seen.add(c.id));
      if (round.nextWallIndex > walls) perWall.push(fresh.length);
      else expect(fresh).toHaveLength(0);
    }
    // 21 on each arc, of which the first lies on the previous gap's centre and is left out
    expect(perWall).toEqual(Array(40).fill(20));
  });

  it.each([
    [53.4, 50, 54.4, true],
    [53.5, 50, 50, false],
    [46.6, 50, 45.6, true],
    [50, 50, 54.5, false],
  ])("a candy at (%f, %f) and a bird at %f: picked %s", (x, y, birdY, picked) => {
    expect(isCandyPicked({ x, y }, birdY)).toBe(picked);
  });
});

describe("a bird round", () => {
  it("maps pitch to height within 12 and 88", () => {
    expect(birdHeightForPitch(0)).toBe(50);
    expect(birdHeightForPitch(9)).toBe(31);
    expect(birdHeightForPitch(30)).toBe(12);
    expect(birdHeightForPitch(-18)).toBe(88);
  });

  it("reaches the first wall after 57.1 / 10.2 s and counts each passed wall once", () => {
    let round = newBirdRound(1, () => 0.5); // gaps centred on 50: a still head flies through
    let t = 0;
    let firstContact = -1;
    let passedEvents = 0;
    while (t < 12) {
      const result = stepBird(round, 0.05, 0, () => 0.5);
      round = result.round;
      t += 0.05;
      passedEvents += result.passed;
      if (firstContact < 0 && round.walls[0]!.x - round.distance <= birdConstants.birdRight) firstContact = t;
      expect(result.collided).toBe(false);
    }
    expect(firstContact).toBeGreaterThanOrEqual(57.1 / 10.2 - 0.05);
    expect(firstContact).toBeLessThanOrEqual(57.1 / 10.2 + 0.05);
    expect(round.passed).toBe(passedEvents);
    expect(round.passed).toBe(2); // walls at 110 and 154 passed; the third is still ahead
    expect(birdScore(round)).toBe(20 + round.picked);
    expect(round.picked).toBeGreaterThan(0);
  });

  it("caps a long frame at 80 ms", () => {
    const round = newBirdRound(1, () => 0.5);
    expect(stepBird(round, 5, 0).round.distance).toBeCloseTo(10.2 * 0.08, 10);
  });

  it("with a still head and a seeded course ends by collision, and a collision in a passing frame still ends it", () => {
    const rnd = createRandom(7);
    let round = newBirdRound(1, rnd.next);
    let frames = 0;
    while (!round.collided && frames < 10000) {
      round = stepBird(round, 1 / 60, 0, rnd.next).round;
      frames += 1;
    }
    expect(round.collided).toBe(true);
    expect(stepBird(round, 1 / 60, 0, rnd.next).round).toBe(round);
  });
});
