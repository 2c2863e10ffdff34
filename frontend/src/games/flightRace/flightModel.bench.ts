// The player's flight step in a race with seven AI racers, over the generated
// grids: 60 frames of 16 ms per run (× 60 = flight steps per second).
import { beforeAll, bench, describe } from "vitest";
import type { PoseSample } from "../../input/types";
import { routeCheckpoints, routeLength, type FlightTerrainId } from "../world/index";
import { useGeneratedElevation } from "../world/testing/generatedElevation";
import { createFlightState, flightStep, recoverFlight, type FlightContext, type FlightState } from "./flightModel";

const terrains: FlightTerrainId[] = ["alpine", "desert", "coastal", "factory"];
const flights = new Map<FlightTerrainId, { state: FlightState; ctx: FlightContext; now: number }>();
const sample = { filteredAngles: { yaw: 0, pitch: 0, roll: 0 } } as unknown as PoseSample;

beforeAll(async () => {
  await useGeneratedElevation();
  for (const terrain of terrains) {
    const ctx: FlightContext = {
      mode: "race",
      terrain,
      aircraft: "twinProp",
      comfortRange: { yawLeft: 40, yawRight: 40, pitchUp: 30, pitchDown: 30 },
      rangePercent: 75,
      head: { poseRef: { current: sample }, streamReady: true, calibrated: true, calibrate: () => true },
      world: { obstacles: [], colliders: [] },
      gates: routeCheckpoints(terrain),
      routeLength: routeLength(terrain),
      showMessage: () => undefined,
      setState: () => undefined,
    };
    flights.set(terrain, { state: createFlightState(terrain, 0, 0, "twinProp"), ctx, now: 0 });
  }
});

describe("flight step with seven AI racers, one second of 16 ms frames per run (× 60 = steps per second)", () => {
  for (const terrain of terrains) {
    bench(
      `flightStep ${terrain}`,
      () => {
        const f = flights.get(terrain)!;
        for (let i = 0; i < 60; i += 1) {
          f.now += 16;
          // A crash would stop the flight; the benchmark puts it straight back on the route.
          if (f.state.crashReason) {
            f.state.lastRecoveryAttemptAt = -Infinity;
            recoverFlight(f.state, f.now, f.ctx);
          } else flightStep(f.state, f.now, 0.016, f.ctx);
        }
      },
      { time: 2000 },
    );
  }
});
