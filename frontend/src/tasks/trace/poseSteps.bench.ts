// Cost of one pose step of each movement task and of a summary at the end of
// a long run: a 5-minute run at 100 poses a second along a moving head path.
import { bench, describe } from "vitest";
import { defaultComfortRange } from "../../input/types";
import { poseAt } from "../board/testing";
import { eightBallPoint, buildFigureEightSummary, buildHTraceSummary, createFigureEightRun, createHTraceRun, figureEightStep, hTraceStep, transformedEight } from "./traceRules";
import { buildTrackingSummary, createTrackingRun, defaultTrackingSettings, targetPoint, targetValue, trackingStep } from "../tracking/trackingRules";

const poses = Array.from({ length: 30_000 }, (_, i) => poseAt(1000 + i * 10, Math.sin(i / 300) * 30, Math.cos(i / 470) * 20));
const unit = { centerX: 50, centerY: 50, scale: 1 };
const hSettings = { segment: "fullH" as const, channelWidth: 7, repetitions: 6, timeLimitSeconds: 300, transform: unit };
const eightSettings = { orientation: "horizontal" as const, direction: "forward" as const, channelWidth: 7, timeLimitSeconds: 300, transform: unit };
const curve = transformedEight("horizontal", unit);
const board = { width: 1200, height: 700 };
const guided = { ...defaultTrackingSettings("horizontal"), mode: "guided" as const, timeLimitSeconds: 300 };

describe("movement-task pose steps (30 000 poses)", () => {
  bench("H trace", () => {
    const run = createHTraceRun();
    for (const pose of poses) hTraceStep(run, pose, hSettings, defaultComfortRange);
    buildHTraceSummary(run, 300_000);
  });

  bench("figure eight", () => {
    const run = createFigureEightRun();
    for (let i = 0; i < poses.length; i++) {
      figureEightStep(run, poses[i], eightSettings, defaultComfortRange, curve, eightBallPoint(i * 10, eightSettings), board);
    }
    buildFigureEightSummary(run, 300_000, 300_000);
  });

  bench("guided tracking", () => {
    const run = createTrackingRun();
    for (let i = 0; i < poses.length; i++) {
      const target = targetValue(i * 10, guided);
      trackingStep(run, poses[i], guided, defaultComfortRange, { target, frameMs: i * 10, ball: targetPoint(target, guided), boardSize: board });
    }
    // the lag search over the whole run
    buildTrackingSummary(run, 300_000, guided);
  });
});
