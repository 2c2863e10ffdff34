import { describe, expect, it } from "vitest";
import { createRunnerHarness, type Angles, type RunnerHarness } from "./testing";
import {
  liveAssessmentPoint,
  nextTrialPosition,
  recenterButtonLabel,
  summarizeAssessment,
  type AssessmentTrial,
} from "./runner";
import { directionAxis } from "./directions";

// One trial as the participant does it: poses 100 ms apart while going out,
// a pause before "开始回中", poses 100 ms apart while returning, then the
// confirmation `confirmAfter` ms after the last returning pose.
interface TrialScript {
  outbound: Angles[];
  returning: Angles[];
  confirmAfter: number;
}

function runTrial(h: RunnerHarness, script: TrialScript) {
  const { runner } = h;
  expect(runner.getState().phase).toBe("instruction");
  runner.primary(); // 开始
  h.advance(2400);
  expect(runner.getState().phase).toBe("outbound");
  for (const angles of script.outbound) {
    h.advance(100);
    h.pose(angles);
  }
  runner.primary(); // 到达最大幅度
  h.advance(3000);
  expect(runner.getState().phase).toBe("returnReady");
  h.advance(300);
  runner.primary(); // 开始回中
  for (const angles of script.returning) {
    h.advance(100);
    h.pose(angles);
  }
  h.advance(script.confirmAfter);
  runner.primary(); // 确定
  expect(runner.getState().phase).toBe("recenter");
}

function recenterAndGoOn(h: RunnerHarness) {
  h.advance(100);
  h.pose({});
  h.runner.primary();
}

function started(options?: Parameters<typeof createRunnerHarness>[0]) {
  const h = createRunnerHarness(options);
  h.pose({});
  h.runner.start();
  return h;
}

type TrialCase = [name: string, script: TrialScript, expected: Partial<AssessmentTrial>];

// Directions run in the test order: left, right, extension, flexion.
const trialCases: TrialCase[] = [
  [
    "left rotation that ends right of neutral after crossing it",
    {
      outbound: [{ yaw: -10 }, { yaw: -20 }, { yaw: -30 }],
      returning: [{ yaw: -15 }, { yaw: -5 }, { yaw: 1.6 }],
      confirmAfter: 200,
    },
    {
      direction: "leftRotation",
      trialIndex: 1,
      absoluteError: 1.6,
      constantError: 1.6,
      returnTimeMs: 500,
      overshootCount: 1,
      trajectoryLength: 51.6,
      smoothness: 65.8,
      peakExcursion: 30,
    },
  ],
  [
    "right rotation that only ever went left, confirmed exactly at neutral",
    {
      outbound: [{ yaw: -5 }, { yaw: -10 }],
      returning: [{ yaw: -5 }, { yaw: 0 }],
      confirmAfter: 200,
    },
    {
      direction: "rightRotation",
      absoluteError: 0,
      constantError: 0,
      returnTimeMs: 400,
      overshootCount: 0,
      trajectoryLength: 15,
      smoothness: 35.4,
      peakExcursion: 0,
    },
  ],
  [
    "extension: a crossing on the way out never counts, a new peak while returning restarts the return time",
    {
      outbound: [{ pitch: -1 }, { pitch: 10 }],
      returning: [{ pitch: 12 }, { pitch: 0.4 }, { pitch: -0.3 }, { pitch: 0.6 }],
      confirmAfter: 200,
    },
    {
      direction: "extension",
      absoluteError: 0.6,
      constantError: 0.6,
      returnTimeMs: 500,
      overshootCount: 1,
      trajectoryLength: 26.2,
      smoothness: 22.1,
      peakExcursion: 12,
    },
  ],
  [
    "flexion along a path that leaves the tested axis, ending below neutral",
    {
      outbound: [{ pitch: -10, yaw: 3 }, { pitch: -20, yaw: 3 }],
      returning: [{ pitch: -10 }, { pitch: -2.2 }],
      confirmAfter: 200,
    },
    {
      direction: "flexion",
      absoluteError: 2.2,
      constantError: -2.2,
      returnTimeMs: 400,
      overshootCount: 0,
      trajectoryLength: 28.24,
      smoothness: 35.9,
      peakExcursion: 20,
    },
  ],
];

describe("assessment trials", () => {
  it("measures each trial of a full one-repetition run and hands one session to complete", () => {
    const h = started();
    for (const [name, script, expected] of trialCases) {
      runTrial(h, script);
      const trials = h.runner.getState().trials;
      expect(trials[trials.length - 1], name).toMatchObject({ ...expected, inputMode: "simulation" });
      recenterAndGoOn(h);
    }
    expect(h.completed).toHaveLength(1);
    const { session, samples } = h.completed[0];
    expect(session.trials.map((t) => t.direction)).toEqual(["leftRotation", "rightRotation", "extension", "flexion"]);
    expect(session.summary).toEqual({
      meanAbsoluteError: 1.1,
      meanConstantError: 0,
      variability: 1.61,
      meanReturnTimeMs: 450,
      overshootCount: 2,
      meanTrajectoryLength: 30.26,
      meanSmoothness: 39.8,
      leftRightDifference: 1.6,
    });
    expect(Object.keys(session)).toEqual([
      "id",
      "participantId",
      "startedAt",
      "endedAt",
      "durationSeconds",
      "protocolVersion",
      "inputMode",
      "productMode",
      "sampleCount",
      "deviceName",
      "mapping",
      "comfortRange",
      "kind",
      "assessmentRuleVersion",
      "directions",
      "repetitions",
      "assessmentConditions",
      "trials",
      "summary",
    ]);
    expect(session).toMatchObject({
      participantId: "p1",
      protocolVersion: "velmora-v1",
      kind: "assessment",
      assessmentRuleVersion: "zuzu-jpe-reference-v1",
      directions: ["leftRotation", "rightRotation", "extension", "flexion"],
      repetitions: 1,
      assessmentConditions: { posture: "unspecified", repetitionProtocol: "feedback-between-trials-v1" },
      sampleCount: samples.length,
      deviceName: "模拟输入",
    });
    expect(samples.length).toBeGreaterThan(20);
    expect(session.durationSeconds).toBe(Math.round(h.now() / 1000));
    expect(Object.keys(session.trials[0])).toEqual([
      "id",
      "direction",
      "trialIndex",
      "startedAt",
      "submittedAt",
      "absoluteError",
      "constantError",
      "returnTimeMs",
      "overshootCount",
      "trajectoryLength",
      "smoothness",
      "peakExcursion",
      "inputMode",
    ]);
    expect(h.spoken.at(-1)).toBe("评估完成。");
  });

  it("speaks every phase's prompt in order", () => {
    const h = createRunnerHarness();
    h.runner.mounted();
    h.pose({});
    h.runner.start();
    runTrial(h, { outbound: [{ yaw: -20 }], returning: [{ yaw: -4 }], confirmAfter: 100 });
    h.advance(100);
    h.pose({ yaw: 1 });
    h.advance(100);
    h.pose({ yaw: 0.5 });
    expect(h.spoken).toEqual([
      "请先校准中立位。",
      "<cancel>",
      "准备向左转头。",
      "闭眼，向左转头至最大幅度。",
      "保持 3 秒。",
      "保持结束。点击开始回中。",
      "回到你认为的中立位。回中后点击确定。",
      "睁开眼睛，把红点移回靶心。",
      "红点已回到靶心。",
    ]);
  });

  it("ignores a second confirmation, one without a valid pose, and buttons outside their phase", () => {
    const h = started();
    h.runner.reachMaximum();
    h.runner.confirm();
    h.runner.next();
    expect(h.runner.getState().phase).toBe("instruction");
    h.runner.primary();
    h.advance(2400);
    h.runner.primary();
    h.advance(3000);
    h.runner.primary();
    h.advance(100);
    h.pose({ yaw: -3 }, false);
    h.runner.confirm();
    expect(h.runner.getState().phase).toBe("returning");
    h.advance(100);
    h.pose({ yaw: -3 });
    h.runner.confirm();
    h.runner.confirm();
    expect(h.runner.getState().trials).toHaveLength(1);
    // Not centred yet: the way on stays closed.
    h.runner.next();
    expect(h.runner.getState().phase).toBe("recenter");
  });

  it("refuses to start without a neutral pose", () => {
    const h = createRunnerHarness();
    h.setInput({ calibrated: false, ready: false });
    h.runner.start();
    expect(h.alerts).toEqual(["请先校准中立位。"]);
    expect(h.runner.getState().phase).toBe("setup");
  });

  it("records 24 trials with six repetitions and labels the way on after each", () => {
    const h = createRunnerHarness();
    h.runner.setRepetitions(6);
    h.pose({});
    h.runner.start();
    const labels: string[] = [];
    for (let i = 0; i < 24; i++) {
      runTrial(h, { outbound: [{ yaw: -10, pitch: -10 }], returning: [{ yaw: 1, pitch: 1 }], confirmAfter: 100 });
      labels.push(recenterButtonLabel(h.runner.getState()));
      recenterAndGoOn(h);
    }
    const perDirection = [...Array(5).fill("休息后，下一次"), "下一方向"];
    expect(labels).toEqual([...perDirection, ...perDirection, ...perDirection, ...perDirection.slice(0, 5), "查看结果"]);
    expect(h.completed[0].session.trials.map((t) => t.trialIndex)).toEqual([1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6]);
    expect(h.completed[0].session.repetitions).toBe(6);
  });
});

describe("assessment timers, pause and readiness", () => {
  it("continues a paused countdown from where it stood, with a full step per remaining count", () => {
    const h = started();
    h.runner.primary();
    h.advance(800);
    expect(h.runner.getState().countdown).toBe(2);
    h.advance(500);
    h.runner.setPaused(true);
    h.advance(5000);
    expect(h.runner.getState()).toMatchObject({ phase: "countdown", countdown: 2 });
    expect(h.pendingTimers()).toBe(0);
    h.runner.setPaused(false);
    h.advance(799);
    expect(h.runner.getState().countdown).toBe(2);
    h.advance(1);
    expect(h.runner.getState().countdown).toBe(1);
    h.advance(800);
    expect(h.runner.getState().phase).toBe("outbound");
  });

  it("freezes on lost readiness: no timer, no accumulation, no keys; the return time includes the stop", () => {
    const h = started();
    runTrialUpToReturning(h);
    h.setInput({ ready: false, streamReady: false });
    h.advance(100);
    h.pose({ yaw: -50 });
    expect(h.runner.keyDown(key(" "))).toBe("none");
    h.advance(2000);
    h.setInput({ ready: true, streamReady: true });
    h.advance(100);
    h.pose({ yaw: -2 });
    h.runner.confirm();
    const trial = h.runner.getState().trials[0];
    expect(trial.peakExcursion).toBe(20);
    expect(trial.returnTimeMs).toBe(2200);
  });

  it("drops a running timer when paused during the hold and resumes the same hold", () => {
    const h = started();
    h.runner.primary();
    h.advance(2400);
    h.runner.primary();
    h.advance(1000);
    expect(h.runner.getState().hold).toBe(2);
    h.runner.setPaused(true);
    h.advance(10_000);
    h.runner.setPaused(false);
    h.advance(2000);
    expect(h.runner.getState().phase).toBe("returnReady");
  });
});

function runTrialUpToReturning(h: RunnerHarness) {
  h.runner.primary();
  h.advance(2400);
  h.advance(100);
  h.pose({ yaw: -20 });
  h.runner.primary();
  h.advance(3000);
  h.runner.primary();
}

function key(k: string, extra: { repeat?: boolean; target?: EventTarget | null } = {}) {
  const event = { key: k, repeat: extra.repeat ?? false, target: extra.target ?? null, prevented: false, preventDefault() {
    event.prevented = true;
  } };
  return event;
}

describe("assessment recalibration", () => {
  it.each(["countdown", "outbound", "holding", "returnReady", "returning"] as const)(
    "a successful recalibration in %s starts the trial again from its instruction",
    (phase) => {
      const h = started();
      const steps: (() => void)[] = [
        () => h.runner.primary(),
        () => h.advance(2400),
        () => {
          h.advance(100);
          h.pose({ yaw: -40 });
          h.runner.primary();
        },
        () => h.advance(3000),
        () => h.runner.primary(),
      ];
      for (const step of steps) {
        step();
        if (h.runner.getState().phase === phase) break;
      }
      expect(h.runner.getState().phase).toBe(phase);
      h.runner.recalibrate();
      expect(h.runner.getState()).toMatchObject({ phase: "instruction", accumulator: null, notice: "中立位已更新，当前方向继续测试。" });
      expect(h.spoken.at(-1)).toBe("中立位已校准");
      expect(h.pendingTimers()).toBe(0);
      // The repeated trial knows nothing of the movement before the new neutral pose.
      runTrial(h, { outbound: [{ yaw: -15 }], returning: [{ yaw: -1 }], confirmAfter: 100 });
      expect(h.runner.getState().trials).toEqual([expect.objectContaining({ direction: "leftRotation", trialIndex: 1, peakExcursion: 15 })]);
    },
  );

  it("a failed recalibration leaves the trial running and says so", () => {
    const h = started();
    runTrialUpToReturning(h);
    h.calibrateResult = false;
    h.runner.recalibrate();
    expect(h.runner.getState()).toMatchObject({ phase: "returning", notice: "校准失败，请检查设备输入后重试。" });
    expect(h.runner.getState().accumulator).not.toBeNull();
  });

  it("a recalibration between trials keeps the recorded trial and the phase", () => {
    const h = started();
    runTrial(h, { outbound: [{ yaw: -15 }], returning: [{ yaw: -1 }], confirmAfter: 100 });
    h.runner.recalibrate();
    expect(h.runner.getState()).toMatchObject({ phase: "recenter", notice: "中立位已更新，当前方向继续测试。" });
    expect(h.runner.getState().trials).toHaveLength(1);
  });
});

describe("assessment keyboard", () => {
  const button = { closest: (selector: string) => (selector.includes("button") ? {} : null) } as unknown as EventTarget;
  it.each([
    ["Space reaches the maximum in outbound", "outbound", key(" "), "reachMaximum", true],
    ["Enter confirms in returning", "returning", key("Enter"), "confirm", true],
    ["an auto-repeated Space is swallowed", "returning", key(" ", { repeat: true }), "none", true],
    ["Space on a focused button is the button's own", "returning", key(" ", { target: button }), "none", false],
    ["Space does nothing in instruction", "instruction", key(" "), "none", true],
    ["other keys are left alone", "outbound", key("a"), "none", false],
  ] as const)("%s", (_name, phase, event, action, prevented) => {
    const h = started();
    if (phase !== "instruction") {
      h.runner.primary();
      h.advance(2400);
      if (phase === "returning") {
        h.runner.primary();
        h.advance(3000);
        h.runner.primary();
        h.advance(100);
        h.pose({ yaw: -1 });
      }
    }
    expect(h.runner.getState().phase).toBe(phase);
    expect(h.runner.keyDown(event)).toBe(action);
    expect(event.prevented).toBe(prevented);
  });

  it("exit stops the recording, makes no record and leads back", () => {
    const h = started();
    h.runner.primary();
    h.runner.exit();
    expect(h.backs).toBe(1);
    expect(h.completed).toEqual([]);
    expect(h.spoken.at(-1)).toBe("<cancel>");
  });
});

describe("assessment rules", () => {
  it.each([
    [0, 0, 3, 4, { directionIndex: 0, repetitionIndex: 1, complete: false }],
    [0, 2, 3, 4, { directionIndex: 1, repetitionIndex: 0, complete: false }],
    [3, 0, 1, 4, { directionIndex: 3, repetitionIndex: 0, complete: true }],
    [3, 5, 6, 4, { directionIndex: 3, repetitionIndex: 5, complete: true }],
  ])("next position after direction %i, repetition %i of %i", (d, r, n, count, expected) => {
    expect(nextTrialPosition(d, r, n, count)).toEqual(expected);
  });

  it.each([
    [{ yaw: 0, pitch: 0, roll: 0 }, { x: 50, y: 50 }],
    [{ yaw: 50, pitch: 25, roll: 9 }, { x: 69, y: 40.5 }],
    [{ yaw: -300, pitch: -150, roll: 0 }, { x: 12, y: 88 }],
  ])("live board point of %o", (angles, point) => {
    expect(liveAssessmentPoint(angles)).toEqual(point);
  });

  it("maps directions to their axes, and unknown ids to the last row", () => {
    expect(directionAxis("flexion")).toEqual({ axis: "pitch", sign: -1, comfort: "pitchDown" });
    expect(directionAxis("leftRotation")).toEqual({ axis: "yaw", sign: -1, comfort: "yawLeft" });
    expect(directionAxis("sideways")).toEqual({ axis: "roll", sign: 1, comfort: "rollRight" });
  });

  it("summarises one trial with no spread and compares only the rotations left and right", () => {
    const trial = (direction: AssessmentTrial["direction"], absoluteError: number): AssessmentTrial => ({
      id: direction,
      direction,
      trialIndex: 1,
      startedAt: "",
      submittedAt: "",
      absoluteError,
      constantError: absoluteError,
      returnTimeMs: 1000,
      overshootCount: 0,
      trajectoryLength: 10,
      smoothness: 80,
      peakExcursion: 20,
      inputMode: "device",
    });
    expect(summarizeAssessment([trial("flexion", 3)])).toMatchObject({ variability: 0, leftRightDifference: 0 });
    expect(summarizeAssessment([trial("leftRotation", 3), trial("rightRotation", 1.25), trial("flexion", 9)]).leftRightDifference).toBe(1.75);
    expect(summarizeAssessment([])).toMatchObject({ meanAbsoluteError: 0, meanReturnTimeMs: 0, variability: 0 });
  });
});
