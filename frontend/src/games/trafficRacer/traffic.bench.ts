// Traffic and steering sub-steps per second over a ten-minute ride in busy
// traffic (30 000 sub-steps of 20 ms, twelve vehicles, a weaving head).
import { bench, describe } from "vitest";
import { createSteeringState, stepSteering } from "./catalogue";
import { createInitialTraffic, stepTraffic, trafficDifficultyAt } from "./traffic";

const comfort = { yawLeft: 40, yawRight: 40 };
const steps = 30000;

describe("traffic racer rules", () => {
  bench(
    `ten-minute ride: ${steps} traffic and steering sub-steps (steps/s = hz x ${steps})`,
    () => {
      const vehicles = createInitialTraffic(12, "busy");
      const steering = createSteeringState();
      for (let i = 0; i < steps; i++) {
        const now = i * 20;
        const previous = steering.position;
        stepSteering(steering, "roadRacer", { yaw: Math.sin(now / 1900) * 25 }, comfort, 75, now, 0.02);
        stepTraffic(vehicles, 0.02, 33, now, trafficDifficultyAt(now, now * 0.033, "busy"), steering.position, 0.76, {
          previousPlayerLaneX: previous,
          trafficDifficulty: "busy",
          speedLimitKph: 160,
        });
      }
    },
    { time: 3000, iterations: 3 },
  );
});
