import { describe, expect, it } from "vitest";
import { isDirectionReached } from "../gameRules";
import { isNearTarget, nextRhythmDirection, rhythmBeatMs, rhythmReward, stepRhythm, type RhythmRound } from "./rules";

const left: RhythmRound = { direction: "left", beatStart: 0, lit: false };
const at26 = { x: 26, y: 50 };

describe("rhythm beats", () => {
  it.each([
    [1151, null, false],
    [1152, "hit", true],
    [2160, "hit", true],
    [2161, null, false],
  ])("the cursor at x 26 at %i ms of a level-1 beat: %s", (now, event, lit) => {
    const r = stepRhythm(left, 1, now, at26, () => 0);
    expect(r.event).toBe(event);
    expect(r.round.lit).toBe(lit);
  });

  it("lights a beat once; an unlit beat ends as a miss and the next direction differs", () => {
    const hit = stepRhythm(left, 1, 1500, at26, () => 0);
    expect(stepRhythm(hit.round, 1, 1600, at26, () => 0).event).toBeNull();
    const late = stepRhythm(left, 1, 2280, at26, () => 0); // 95 %
    expect(late.event).toBeNull();
    const end = stepRhythm(late.round, 1, 2400, at26, () => 0.99);
    expect(end.event).toBe("miss");
    expect(end.round).toEqual({ direction: "right", beatStart: 2400, lit: false });
    expect(stepRhythm(hit.round, 1, 2400, at26, () => 0).event).toBeNull();
  });

  it("alternates left and right at level 1 and never repeats at level 3", () => {
    for (let i = 0; i < 20; i += 1) expect(nextRhythmDirection("left", 1, () => i / 20)).toBe("right");
    for (let i = 0; i < 20; i += 1) expect(nextRhythmDirection("upLeft", 3, () => i / 20)).not.toBe("upLeft");
  });

  it.each([
    [1, 2400, 15],
    [2, 1800, 20],
    [3, 1350, 25],
  ])("level %i: beats of %i ms worth %i points", (level, beat, points) => {
    expect(rhythmBeatMs(level)).toBe(beat);
    expect(rhythmReward(level)).toBe(points);
  });

  it("uses threshold 20 at level 3", () => {
    expect(isDirectionReached("left", { x: 30, y: 69.9 }, 20)).toBe(true);
    expect(isDirectionReached("left", { x: 30.1, y: 50 }, 20)).toBe(false);
    expect(isDirectionReached("upLeft", { x: 30, y: 30 }, 20)).toBe(true);
    const r = stepRhythm({ direction: "left", beatStart: 0, lit: false }, 3, 1000, { x: 28, y: 50 }, () => 0);
    expect(r.event).toBe("hit");
    expect(stepRhythm({ direction: "left", beatStart: 0, lit: false }, 3, 1000, { x: 31, y: 50 }, () => 0).event).toBeNull();
  });

  it("is near within 37 px of the target, never without a board size", () => {
    const board = { width: 1000, height: 500 };
    expect(isNearTarget({ x: 21.7, y: 50 }, { x: 18, y: 50 }, board)).toBe(true);
    expect(isNearTarget({ x: 21.8, y: 50 }, { x: 18, y: 50 }, board)).toBe(false);
    expect(isNearTarget({ x: 18, y: 50 }, { x: 18, y: 50 }, { width: 0, height: 0 })).toBe(false);
  });
});
