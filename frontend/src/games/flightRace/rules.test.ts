import { describe, expect, it } from "vitest";
import type { ZuzuSession } from "../../data/model";
import {
  aiRacerSpeed,
  bestPreviousSectors,
  detectCheckpointCrossings,
  formatRaceTime,
  gatePathPosition,
  gatePlaneCrossing,
  nextCheckpointIndex,
  raceProgressLaps,
  raceTiming,
  rankRacers,
  sectorDeltaText,
  sectorSplits,
  valleyCourseVersion,
  valleyFlightScore,
  type RaceGate,
} from "./rules";

// A straight synthetic course along −z: 24 gates 100 m apart, heading 0.
const gates: RaceGate[] = Array.from({ length: 24 }, (_, i) => ({ id: i + 1, progress: i / 24, radius: i < 3 ? 22 : 18, x: 0, y: 100, z: -100 * i }));
const heading = () => 0;
const p = (x: number, y: number, z: number) => ({ x, y, z });

describe("nextCheckpointIndex", () => {
  it.each([
    [0, 1],
    [23, 0],
    [24, 1],
    [71, 0],
    [-3, 1],
    [Number.NaN, 1],
    [2.9, 3],
  ])("after %s gates the next is %s", (passed, next) => {
    expect(nextCheckpointIndex(passed)).toBe(next);
  });
});

describe("gatePlaneCrossing", () => {
  const gate = gates[5]!; // z = −500
  it.each([
    ["through the centre", p(0, 100, -490), p(0, 100, -510), true, 0.5],
    ["starting on the plane", p(0, 100, -500), p(0, 100, -510), true, 0],
    ["starting within the tolerance past the plane", p(0, 100, -500 - 5e-8), p(0, 100, -510), true, 0],
    ["starting beyond the tolerance past the plane", p(0, 100, -500 - 1e-6), p(0, 100, -510), false, 0],
    ["ending on the plane", p(0, 100, -490), p(0, 100, -500), true, 1],
    ["backward through it", p(0, 100, -510), p(0, 100, -490), false, 0],
    ["standing still on it", p(0, 100, -500), p(0, 100, -500), false, 0],
    ["not reaching it", p(0, 100, -480), p(0, 100, -499), false, 0],
    ["on the ellipse's edge", p(18, 100, -490), p(18, 100, -510), true, 0.5],
    ["just outside it", p(12.8, 112.8, -490), p(12.8, 112.8, -510), false, 0.5],
  ])("%s", (_name, previous, current, passed, fraction) => {
    const result = gatePlaneCrossing({ previous, current, checkpoint: gate, heading: 0 });
    expect(result.passed).toBe(passed);
    if (passed || fraction) expect(result.frameFraction).toBeCloseTo(fraction, 12);
  });

  it("uses the given radii", () => {
    expect(gatePlaneCrossing({ previous: p(100, 900, -490), current: p(100, 900, -510), checkpoint: gate, heading: 0, horizontalRadius: 140, verticalRadius: Infinity }).passed).toBe(true);
  });
});

describe("detectCheckpointCrossings", () => {
  const test = (previous: ReturnType<typeof p>, current: ReturnType<typeof p>, passed: number, route = false) =>
    detectCheckpointCrossings({
      previous,
      current,
      checkpoints: gates,
      passedCheckpoints: passed,
      headingAtCheckpoint: heading,
      ...(route ? { routePointAt: (q: number) => p(0, 100, -2400 * (((q % 1) + 1) % 1)) } : {}),
    });

  it("counts two gates crossed in one movement, in order, each with its fraction", () => {
    const result = test(p(0, 100, -150), p(0, 100, -350), 1);
    expect(result.passedCheckpoints).toBe(3);
    expect(result.crossings).toEqual([
      { checkpointIndex: 2, passedCheckpoints: 2, frameFraction: 0.25, completedLap: null },
      { checkpointIndex: 3, passedCheckpoints: 3, frameFraction: 0.75, completedLap: null },
    ]);
  });

  it("does not count a gate 150 m to its side, nor any later gate", () => {
    expect(test(p(150, 100, -150), p(150, 100, -350), 1)).toEqual({ passedCheckpoints: 1, crossings: [] });
    expect(test(p(130, 100, -150), p(130, 100, -250), 1).passedCheckpoints).toBe(2);
  });

  it("counts gates at any height", () => {
    expect(test(p(0, 2000, -150), p(0, 2000, -250), 1).passedCheckpoints).toBe(2);
  });

  it("completes a lap on gate index 0 and stops at 72 gates", () => {
    const lap = test(p(0, 100, -2350), p(0, 100, 50), 23);
    expect(lap.crossings).toEqual([]);
    const wrapped = detectCheckpointCrossings({ previous: p(0, 100, 10), current: p(0, 100, -10), checkpoints: gates, passedCheckpoints: 47, headingAtCheckpoint: heading });
    expect(wrapped.crossings).toEqual([{ checkpointIndex: 0, passedCheckpoints: 48, frameFraction: 0.5, completedLap: 2 }]);
    const done = detectCheckpointCrossings({ previous: p(0, 100, 10), current: p(0, 100, -150), checkpoints: gates, passedCheckpoints: 72, headingAtCheckpoint: heading });
    expect(done).toEqual({ passedCheckpoints: 72, crossings: [] });
  });

  it("moving backward never counts a gate and keeps the count", () => {
    expect(test(p(0, 100, -350), p(0, 100, -150), 3)).toEqual({ passedCheckpoints: 3, crossings: [] });
  });

  it("with the route path, does not count a gate reached along a path outside the 140 m corridor", () => {
    expect(test(p(0, 100, -150), p(0, 100, -250), 1, true).passedCheckpoints).toBe(2);
    // a long sideways swing: the start lies 300 m off the path
    expect(test(p(300, 100, -120), p(-100, 100, -240), 1, true).passedCheckpoints).toBe(1);
  });
});

describe("gatePathPosition and raceProgressLaps", () => {
  it("places a racer between the last and the next gate", () => {
    const path = gatePathPosition(p(30, 100, -125), gates, 1);
    expect(path.from.id).toBe(2);
    expect(path.to.id).toBe(3);
    expect(path.fraction).toBeCloseTo(0.25, 12);
    expect(path.distance).toBeCloseTo(30, 12);
    expect(path.heading).toBeCloseTo(0, 12);
  });

  it.each([
    ["on the path", p(0, 100, -125), 1, (1 + 0.25) / 24],
    ["outside the window", p(150, 100, -125), 1, 1 / 24],
    ["at the next gate, never quite the next count", p(0, 100, -200), 1, (1 + 1 - 1e-7) / 24],
    ["finished", p(0, 0, 0), 72, 3],
    ["beyond the race", p(0, 0, 0), 80, 3],
  ])("progress %s", (_name, position, passed, laps) => {
    expect(raceProgressLaps(position, gates, passed)).toBeCloseTo(laps, 12);
  });

  it("is 0 without gates", () => {
    expect(raceProgressLaps(p(0, 0, 0), [], 5)).toBe(0);
  });
});

describe("raceTiming", () => {
  it("splits laps, gives each its collisions (one at a lap's completion belongs to that lap), ignores later completions", () => {
    const timing = raceTiming({ elapsedMs: 100_000, lapCompletedAtMs: [40_000, 39_000, 75_000, 120_000], collisionTimesMs: [0, 40_000, 40_001, 90_000, 100_001, Number.NaN] });
    expect(timing).toEqual({
      flightTimeMs: 100_000,
      penaltyMs: 12_000,
      totalTimeMs: 112_000,
      lapTimesMs: [40_000, 35_000],
      lapPenaltyMs: [6000, 3000],
      adjustedLapTimesMs: [46_000, 38_000],
      bestLapMs: 38_000,
      currentLapTimeMs: 25_000,
      currentLapPenaltyMs: 3000,
    });
  });

  it("before the first lap has no best lap and counts collisions from 0", () => {
    const timing = raceTiming({ elapsedMs: -5, lapCompletedAtMs: [], collisionTimesMs: [0] });
    expect(timing.bestLapMs).toBe(null);
    expect([timing.flightTimeMs, timing.penaltyMs, timing.currentLapPenaltyMs]).toEqual([0, 3000, 3000]);
  });
});

describe("rankRacers", () => {
  it("shares rank 1 among three unfinished racers at equal progress; the next is 4", () => {
    const { playerRank, entries } = rankRacers({ playerProgress: 2, playerFinishTimeMs: null, aiProgress: [2, 1, 2, 0.5] });
    expect(playerRank).toBe(1);
    expect(entries.map((e) => [e.aiIndex, e.rank])).toEqual([[null, 1], [0, 1], [2, 1], [1, 4], [3, 5]]);
  });

  it("follows two racers sharing rank 1 with rank 3", () => {
    const { playerRank, entries } = rankRacers({ playerProgress: 1.5, playerFinishTimeMs: null, aiProgress: [1.5, 1.2] });
    expect(entries.map((e) => e.rank)).toEqual([1, 1, 3]);
    expect(entries[0]!.player).toBe(true);
    expect(playerRank).toBe(1);
  });

  it("ranks a finished racer above every unfinished one, by time; equal times share", () => {
    const { playerRank, entries } = rankRacers({ playerProgress: 3, playerFinishTimeMs: 200_000, aiProgress: [3, 2.99, 3], aiFinishTimesMs: [190_000, undefined, 200_000] });
    expect(entries.map((e) => [e.aiIndex, e.rank])).toEqual([[0, 1], [null, 2], [2, 2], [1, 4]]);
    expect(playerRank).toBe(2);
    expect(rankRacers({ playerProgress: 1, playerFinishTimeMs: -1, aiProgress: [1.5], aiFinishTimesMs: [Number.NaN] }).playerRank).toBe(2);
  });
});

describe("valleyFlightScore", () => {
  it.each([
    ["a race won", { mode: "race", rank: 1, laps: 3, checkpoints: 72, crashes: 1, elapsedMs: 200_999, distanceMeters: 0 }, 3600 + 4800 + 3960 - 400 - 280],
    ["rank 9 has no bonus", { mode: "race", rank: 9, laps: 0, checkpoints: 10, crashes: 0, elapsedMs: 0, distanceMeters: 0 }, 550],
    ["a negative total is 0", { mode: "race", rank: 9, laps: 0, checkpoints: 0, crashes: 3, elapsedMs: 60_000, distanceMeters: 0 }, 0],
    ["free flight, halves up", { mode: "free", rank: 1, laps: 0, checkpoints: 0, crashes: 0, elapsedMs: 10_000, distanceMeters: 1012.5 }, 132],
  ])("%s", (_name, input, score) => {
    expect(valleyFlightScore(input)).toBe(score);
  });
});

describe("sectorSplits", () => {
  const times = (entries: [number, number][]) => entries.map(([passed, atMs]) => ({ passed, atMs }));
  it("ends sectors at every fourth gate, with their penalties, across laps", () => {
    const results = sectorSplits(
      times([[0, 0], [1, 500], [4, 10_000], [8, 18_000], [8, 19_000], [24, 60_000], [28, 70_000]]),
      [0, 10_000, 10_001, 69_999, 71_000],
    );
    expect(results).toEqual([
      { lap: 1, sector: 1, flightTimeMs: 10_000, penaltyMs: 6000, totalTimeMs: 16_000 },
      { lap: 1, sector: 2, flightTimeMs: 9000, penaltyMs: 3000, totalTimeMs: 12_000 },
      { lap: 2, sector: 1, flightTimeMs: 10_000, penaltyMs: 3000, totalTimeMs: 13_000 },
    ]);
  });

  it("skips an incomplete sector and a mid-race start's first sector", () => {
    expect(sectorSplits(times([[5, 1000], [8, 5000], [9, 6000], [12, 9000], [-4, 0], [16, Number.NaN]]), [])).toEqual([
      { lap: 1, sector: 3, flightTimeMs: 4000, penaltyMs: 0, totalTimeMs: 4000 },
    ]);
  });
});

describe("bestPreviousSectors", () => {
  const key = { participantId: "p1", inputMode: "device", terrain: "alpine", aircraft: "jetliner", rangePercent: 75 };
  const session = (id: string, results: unknown[], changes: Record<string, unknown> = {}, block: Record<string, unknown> = {}): ZuzuSession =>
    ({
      id,
      participantId: "p1",
      inputMode: "device",
      kind: "game",
      game: "valleyFlight3d",
      config: { motionRange: 75 },
      summary: { valleyFlight: { mode: "race", courseVersion: valleyCourseVersion, terrain: "alpine", aircraft: "jetliner", sectorResults: results, ...block } },
      ...changes,
    }) as unknown as ZuzuSession;
  it("keeps the fastest of each sector from any lap of matching earlier races", () => {
    const best = bestPreviousSectors(
      [
        session("a", [{ lap: 1, sector: 1, totalTimeMs: 12_000 }, { lap: 2, sector: 1, totalTimeMs: 11_000 }, { sector: 6, totalTimeMs: 9000 }]),
        session("b", [{ sector: 1, totalTimeMs: 11_500 }, { sector: 2, totalTimeMs: 0 }, { sector: 7, totalTimeMs: 1 }, { sector: 2.5, totalTimeMs: 1 }]),
        session("current", [{ sector: 3, totalTimeMs: 1 }]),
        session("other-course", [{ sector: 3, totalTimeMs: 1 }], {}, { courseVersion: "v1" }),
        session("other-terrain", [{ sector: 3, totalTimeMs: 1 }], {}, { terrain: "desert" }),
        session("other-aircraft", [{ sector: 3, totalTimeMs: 1 }], {}, { aircraft: "fighter" }),
        session("free", [{ sector: 3, totalTimeMs: 1 }], {}, { mode: "free" }),
        session("other-mode", [{ sector: 3, totalTimeMs: 1 }], { inputMode: "simulated" }),
        session("other-range", [{ sector: 3, totalTimeMs: 1 }], { config: { motionRange: 60 } }),
        session("other-person", [{ sector: 3, totalTimeMs: 1 }], { participantId: "p2" }),
      ],
      key,
      "current",
    );
    expect(best).toEqual([11_000, null, null, null, null, 9000]);
  });
});

describe("texts", () => {
  it.each([
    [0, "持平"],
    [-9.9, "持平"],
    [-1234, "快 1.23 秒"],
    [2500, "慢 2.50 秒"],
  ])("sectorDeltaText(%s)", (delta, text) => {
    expect(sectorDeltaText(delta)).toBe(text);
  });

  it.each([
    [61_234.6, "01:01.23"],
    [-5, "00:00.00"],
    [59_999, "00:59.99"],
    [3_600_000, "60:00.00"],
  ])("formatRaceTime(%s)", (ms, text) => {
    expect(formatRaceTime(ms)).toBe(text);
  });
});

describe("aiRacerSpeed", () => {
  it.each([
    [90, 0, 90 * 1.012],
    [90, 6, 90 * 0.978],
    [90, 8, 90 * 0.986],
    [90, -1, 90 * 0.978],
    [90, 2.7, 90 * 0.965],
    [-5, 0, 0],
    [Number.NaN, 0, 0],
  ])("speed %s for racer %s", (speed, index, expected) => {
    expect(aiRacerSpeed(speed, index)).toBeCloseTo(expected, 12);
  });
});
