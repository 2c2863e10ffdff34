// AI racers: one second of race (100 ticks of seven racers) on each real
// terrain over the generated grids, mid-race. Ticks per second = hz × 100.
import { beforeAll, bench, describe } from "vitest";
import { routeLength, type FlightTerrainId } from "../world/index";
import { useGeneratedElevation } from "../world/testing/generatedElevation";
import { createAiRacers, stepAiRacers, type AiRacerState } from "./aiRacers";

const terrains: FlightTerrainId[] = ["alpine", "desert", "coastal", "factory"];
const player = { progress: 0, x: 6000, y: 0, z: 6000 };
const states = new Map<FlightTerrainId, { racers: AiRacerState[]; clock: number }>();

const advance = (terrain: FlightTerrainId, ms: number) => {
  const s = states.get(terrain)!;
  s.racers = stepAiRacers(s.racers, { terrain, playerAircraft: "twinProp", dtMs: ms, clockStartMs: s.clock, routeLength: routeLength(terrain), player, obstacles: null, colliders: [] });
  s.clock += ms;
};

beforeAll(async () => {
  await useGeneratedElevation();
  for (const terrain of terrains) {
    states.set(terrain, { racers: createAiRacers("twinProp"), clock: 0 });
    advance(terrain, 20_000); // past the start, spread over the course
  }
});

describe("seven AI racers, one second of race per run (× 100 = ticks per second)", () => {
  for (const terrain of terrains) bench(`stepAiRacers ${terrain}`, () => advance(terrain, 1000), { time: 3000 });
});
