// The target guard's frame step over a scripted head-and-chest session.
import { bench, describe } from "vitest";
import { newTargetGuardRun, stepTargetGuard, targetPosition, type TargetGuardRun } from "./rules";

describe("target guard frame step", () => {
  for (const mode of ["horizontal", "multiAxis"] as const) {
    let run: TargetGuardRun = newTargetGuardRun({ mode, strategy: "dualImu", horizontal: 30, vertical: 15 });
    let frame = 0;
    bench(`${mode}, head and chest`, () => {
      const t = frame++ * 16.7;
      if (run.completed >= 8) run = newTargetGuardRun(run.settings);
      const target = targetPosition(mode, run.index, 30, 15);
      const wobble = Math.sin(frame / 20);
      run = stepTargetGuard(run, t, { yaw: wobble, pitch: wobble / 2 }, { yaw: target.yaw + wobble, pitch: target.pitch }).run;
    });
  }
});
