import { describe, expect, it } from "vitest";
import { directionPoints } from "../directionPoints";
import { memoryShowStep, newMemorySequence, nextMemoryBlockCount, shiftMemoryRound, stepMemory, type MemoryRound } from "./rules";

describe("memory rules", () => {
  it.each([
    [0, 4, 0, false],
    [799, 4, 0, false],
    [800, 4, -1, false],
    [1050, 4, 1, false],
    [4199, 4, -1, false],
    [4200, 4, -1, true],
    [-50, 4, 0, false],
  ])("show at %i ms of %i blocks lights %i (complete %s)", (e, c, index, complete) => {
    expect(memoryShowStep(e, c)).toEqual({ index, complete });
  });

  it.each([
    [4, true, 5],
    [8, true, 8],
    [4, false, 4],
    [6, false, 5],
    [5.6, true, 7],
  ])("after %f blocks and success %s the next sequence has %i", (count, success, next) => {
    expect(nextMemoryBlockCount(count, success)).toBe(next);
  });

  it("uses the four cardinal blocks for 4 and adds diagonals up to 8, each block once in the sequence", () => {
    const four = newMemorySequence(4, 0, () => 0.3);
    expect(four.active).toEqual(["up", "right", "down", "left"]);
    expect([...four.sequence].sort()).toEqual([...four.active].sort());
    const eight = newMemorySequence(8, 0, () => 0.3);
    expect(new Set(eight.active).size).toBe(8);
    expect(new Set(eight.sequence).size).toBe(8);
  });
});

/** Plays the round with the cursor on each block in `path` for `ms`, 50 ms frames. */
function play(round: MemoryRound, path: [keyof typeof directionPoints | null, number][], start: number) {
  let now = start;
  const events: string[] = [];
  for (const [block, ms] of path) {
    const cursor = block ? directionPoints[block] : { x: 50, y: 50 };
    for (let t = 0; t < ms; t += 50) {
      now += 50;
      const r = stepMemory(round, now, cursor, () => 0.3);
      round = r.round;
      if (r.event) events.push(r.event.kind === "complete" ? `complete+${r.event.points}+${r.event.bonus}` : "fail");
    }
  }
  return { round, events, now };
}

describe("a scripted memory round", () => {
  it("recalls four blocks in order for 48 points and moves on to five", () => {
    const round = newMemorySequence(4, 0, () => 0.3);
    // the show lasts 4 × 1050 ms; then each block of the sequence is held for 2 s, passing by the centre
    const path: [keyof typeof directionPoints | null, number][] = [[null, 4250]];
    for (const block of round.sequence) path.push([block, 2050], [null, 100]);
    const out = play(round, path, 0);
    expect(out.events).toEqual(["complete+40+8"]);
    expect(out.round.count).toBe(5);
  });

  it("warns on a wrong block passed over briefly, and fails the sequence when the block just recalled is held on", () => {
    const round = newMemorySequence(4, 0, () => 0.3);
    const [first, second] = round.sequence;
    const wrong = round.active.find((b) => b !== first && b !== second)!;
    let out = play(round, [[null, 4250], [wrong, 500]], 0);
    expect(out.round.warning).toBe(wrong);
    out = play(out.round, [[null, 100], [first!, 2050]], out.now);
    expect(out.events).toEqual([]);
    expect(out.round.recalled).toBe(1);
    out = play(out.round, [[first!, 2100]], out.now);
    expect(out.events).toEqual(["fail"]);
    expect(out.round.count).toBe(4);
  });

  it("moves the show and a hold later by a pause", () => {
    const r = shiftMemoryRound({ ...newMemorySequence(4, 100, () => 0.3), holdStart: 500 }, 1000);
    expect(r.showStart).toBe(1100);
    expect(r.holdStart).toBe(1500);
    expect(shiftMemoryRound(newMemorySequence(4, 0, () => 0.3), 1000).holdStart).toBe(0);
  });
});
