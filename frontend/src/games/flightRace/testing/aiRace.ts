// A whole race of the seven AI racers over the generated grids, the player
// away from the course, in 33 ms frames: what the tests and the benchmark fly.
import { expect } from "vitest";
import { routeLength, type FlightTerrainId } from "../../world/index";
import { useGeneratedElevation } from "../../world/testing/generatedElevation";
import { createAiRacers, flushAiRacers, stepAiRacers, type AiRacerState } from "../aiRacers";
import type { AircraftId } from "../aircraft";

export interface AiRaceResult {
  racers: AiRacerState[];
  clockMs: number;
}

export async function flyAiRace(terrain: FlightTerrainId, playerAircraft: AircraftId = "fighter", limitMs = 900_000): Promise<AiRaceResult> {
  await useGeneratedElevation();
  const length = routeLength(terrain);
  const player = { progress: 0, x: 6000, y: 0, z: 6000 };
  let racers = createAiRacers(playerAircraft);
  let clock = 0;
  while (clock < limitMs && racers.some((r) => r.finishedAt === null)) {
    racers = stepAiRacers(racers, { terrain, playerAircraft, dtMs: 33, clockStartMs: clock, routeLength: length, player, obstacles: null, colliders: [] });
    clock += 33;
  }
  racers = flushAiRacers(racers, { terrain, playerAircraft, clockEndMs: clock, routeLength: length, player, obstacles: null, colliders: [] });
  return { racers, clockMs: clock };
}

/** Every racer finishes three laps; a second race gives the same gate and collision events. */
export async function expectFinishedAndRepeatable(terrain: FlightTerrainId): Promise<void> {
  const first = await flyAiRace(terrain);
  for (const r of first.racers) {
    expect(r.intention, `racer ${r.racerIndex}`).toBe("finished");
    expect(r.checkpointsPassed).toBe(72);
    expect(r.gateEvents).toHaveLength(72);
  }
  const second = await flyAiRace(terrain);
  expect(second.racers.map((r) => r.gateEvents)).toEqual(first.racers.map((r) => r.gateEvents));
  expect(second.racers.map((r) => r.collisionEvents)).toEqual(first.racers.map((r) => r.collisionEvents));
}
