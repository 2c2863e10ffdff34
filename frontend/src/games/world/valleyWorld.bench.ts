// Valley world assembly: time from `buildValleyWorld` to a resolved `ready`
// (textures decoded from the generated media, audits and the route sweep)
// and the heap a built world holds, per terrain, in Node.
import { Scene } from "three";
import { afterAll, beforeAll, bench, describe } from "vitest";
import { flightTerrainIds } from "./terrains";
import { releaseGeneratedWorld, stubWorldRenderer, useGeneratedWorld } from "./testing/worldMedia";
import { buildValleyWorld, clearRouteClearanceMemo, disposeValleyWorld } from "./valleyWorld";

const once = { iterations: 2, warmupIterations: 0, time: 0, warmupTime: 0 };
const heap: string[] = [];

beforeAll(useGeneratedWorld);
afterAll(() => {
  releaseGeneratedWorld();
  console.log(heap.join("\n"));
});

describe("buildValleyWorld to ready (route sweep included)", () => {
  for (const terrain of flightTerrainIds) {
    bench(
      terrain,
      async () => {
        clearRouteClearanceMemo();
        const before = process.memoryUsage().heapUsed;
        const scene = new Scene();
        const world = buildValleyWorld(scene, stubWorldRenderer, terrain);
        await world.ready;
        heap.push(`${terrain}: world holds about ${((process.memoryUsage().heapUsed - before) / 2 ** 20).toFixed(0)} MiB of heap`);
        disposeValleyWorld(scene, world);
      },
      once,
    );
  }
});
