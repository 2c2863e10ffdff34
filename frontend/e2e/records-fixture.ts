// A small stored history for the records and report browser tests: one
// participant with sessions of every kind (two comparable assessments, a
// head-and-chest game) and their raw samples, written into the browser-mode
// storage keys before the app starts.
import type { BrowserContext, Page } from "playwright-core";

export const participantId = "p-records";
export const participantName = "记录/测试";

const stamp = (day: number, hour = 9) => `2026-12-${String(day).padStart(2, "0")}T0${hour}:00:00.000Z`;

export const sample = (i: number, valid = true) => ({
  sequence: i,
  timestampMs: 1_765_000_000_000 + i * 33,
  filteredAngles: { yaw: -20 + i * 2.5, pitch: 10 - i, roll: i % 3 },
  valid,
});

const envelope = (id: string, day: number, extra: Record<string, unknown>) => ({
  id,
  participantId,
  startedAt: stamp(day),
  endedAt: stamp(day, 8).replace("T08", "T09").replace(":00:00", ":05:00"),
  durationSeconds: 95,
  protocolVersion: "velmora-v1",
  inputMode: "simulation",
  productMode: "general",
  sampleCount: 12,
  deviceName: null,
  mapping: { smoothing: 0.34, deadZone: 0, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false },
  comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
  ...extra,
  rawDataRef: `browser:${id}`,
});

const directions = ["leftRotation", "rightRotation", "flexion", "extension"];

function assessment(id: string, day: number, error: number) {
  const trials = directions.flatMap((direction, d) =>
    [0, 1].map((t) => ({
      id: `${id}-${direction}-${t}`,
      direction,
      trialIndex: t,
      startedAt: stamp(day),
      submittedAt: stamp(day),
      absoluteError: error + d * 0.5 + t,
      constantError: (t === 0 ? 1 : -1) * (error + d * 0.3),
      returnTimeMs: 1800 + d * 100,
      overshootCount: t,
      trajectoryLength: 40 + d,
      smoothness: 80 - d,
      peakExcursion: 35 + d * 5 + t,
      inputMode: "simulation",
    })),
  );
  return envelope(id, day, {
    kind: "assessment",
    assessmentRuleVersion: "zuzu-jpe-reference-v1",
    directions,
    repetitions: 2,
    assessmentConditions: { posture: "sitting", repetitionProtocol: "eyes-closed-consecutive" },
    trials,
    summary: {
      meanAbsoluteError: error + 1.25,
      meanConstantError: 0.45,
      variability: 2.1,
      meanReturnTimeMs: 1950,
      overshootCount: 4,
      meanTrajectoryLength: 41.5,
      meanSmoothness: 78.5,
      leftRightDifference: 0.5,
    },
  });
}

export const sessions = [
  envelope("s-game-ski", 18, {
    kind: "game",
    game: "alpineSki3d",
    config: { difficulty: 2 },
    summary: {
      score: 420,
      successes: 14,
      misses: 2,
      completionRate: 100,
      meanControlSpeed: 18.4,
      smoothness: 72,
      motionDataQuality: "available",
      alpineSki: { inputStrategy: "dualImu", equipment: "skis", gatesPassed: 14, gatesMissed: 1, distanceMeters: 1800, coinsCollected: 9, falls: 1, maximumSpeedKmh: 54 },
    },
    thoraxRawDataRef: "browser:thorax:s-game-ski",
    thoraxSampleCount: 6,
  }),
  envelope("s-track", 17, {
    kind: "axisTracking",
    config: { axis: "horizontal", mode: "guided" },
    summary: { completionRate: 92, meanTargetDistance: 3.2, maxTargetDistance: 9.5, followingLagMs: 320, outOfBoundsTimeMs: 1500, meanSpeed: 14.2 },
  }),
  envelope("s-h", 16, {
    kind: "hTrace",
    config: { channelWidth: 12 },
    summary: { targetTimeRatio: 81.5, boundaryExits: 3, meanDeviation: 2.4, completionTimeMs: 64000, meanSpeed: 11.2, horizontalVerticalDifference: 1.5 },
  }),
  assessment("s-assess-new", 15, 2.5),
  assessment("s-assess-old", 10, 4),
];

export const headSamples: Record<string, unknown[]> = Object.fromEntries(
  sessions.map((s, k) => [s.id, Array.from({ length: 12 }, (_, i) => sample(i + k, i !== 5))]),
);
export const chestSamples = Array.from({ length: 6 }, (_, i) => sample(i, i !== 0));

/** `count` short arcade-game sessions, for a history too long for one capture. */
export function manyGames(count: number) {
  return Array.from({ length: count }, (_, i) =>
    envelope(`s-many-${i}`, 1 + (i % 9), {
      kind: "game",
      game: "birdCanyon",
      summary: { score: i, successes: 1, misses: 0, completionRate: 100, meanControlSpeed: 10, smoothness: 70 },
    }),
  );
}

const figureEight = envelope("s-eight", 14, {
  kind: "figureEightTrace",
  config: { orientation: "horizontal" },
  summary: { targetTimeRatio: 81.5, boundaryExits: 1, meanDeviation: 2.1, completionTimeMs: 52000, meanSpeed: 12.5 },
});

/**
 * `count` sessions of the five kinds in turn (game, horizontal tracking, H
 * trace, figure-eight, assessment), three minutes apart back from the newest,
 * the oldest at 1 January 00:00 UTC of `year`; no raw samples.
 */
export function mixedHistory(count: number, year: number) {
  const [game, tracking, hTrace, assessment] = sessions;
  const turn = [game!, tracking!, hTrace!, figureEight, assessment!];
  const oldest = Date.UTC(year, 0, 1);
  return Array.from({ length: count }, (_, i) => {
    const started = new Date(oldest + (count - 1 - i) * 3 * 60_000);
    const { rawDataRef: _raw, thoraxRawDataRef: _thorax, thoraxSampleCount: _count, ...template } = turn[i % turn.length]! as Record<string, unknown>;
    return {
      ...template,
      id: `s-mixed-${i}`,
      startedAt: started.toISOString(),
      endedAt: new Date(started.getTime() + 95_000).toISOString(),
    } as ReturnType<typeof envelope>;
  });
}

/**
 * A document longer than browser storage holds (about 5 million
 * characters) stands in the page's memory in place of the stored one, from
 * before the app's first script of the next load on (what the app saves of
 * it stays there too), with `participantId` active in simulation.
 */
export async function holdHistory(context: BrowserContext, text: string): Promise<void> {
  await context.addInitScript(
    ({ text, participantId }) => {
      const key = "velmora-data-v1";
      let held: string | null = text;
      const { getItem, setItem, removeItem } = Storage.prototype;
      Storage.prototype.getItem = function (this: Storage, k: string) {
        return this === window.localStorage && k === key ? held : getItem.call(this, k);
      };
      Storage.prototype.setItem = function (this: Storage, k: string, v: string) {
        if (this === window.localStorage && k === key) held = String(v);
        else setItem.call(this, k, v);
      };
      Storage.prototype.removeItem = function (this: Storage, k: string) {
        if (this === window.localStorage && k === key) held = null;
        else removeItem.call(this, k);
      };
      setItem.call(window.localStorage, "velmora-active-participant", participantId);
      setItem.call(window.localStorage, "velmora-input-mode", "simulation");
    },
    { text, participantId },
  );
}

/** The stored document of the history and any further sessions. */
export function historyDocument(extra: ReturnType<typeof envelope>[] = []) {
  return {
    schemaVersion: 1,
    participants: [
      { id: participantId, name: participantName, gender: "unspecified", createdAt: stamp(1), updatedAt: stamp(1) },
    ],
    zuzuProfiles: [
      {
        participantId,
        mappingBehaviorVersion: "fixed-imu-base-v1",
        productMode: "general",
        sideBendEnabled: false,
        comfortRange: sessions[0]!.comfortRange,
        mapping: sessions[0]!.mapping,
        updatedAt: stamp(1),
      },
    ],
    zuzuSessions: [...sessions, ...extra],
  };
}

/** Writes the history (and any further sessions) into browser storage and reloads the app on it. */
export async function seedHistory(page: Page, extra: ReturnType<typeof envelope>[] = []): Promise<void> {
  const document = historyDocument(extra);
  await page.evaluate(
    ({ document, headSamples, chestSamples, participantId }) => {
      localStorage.clear();
      localStorage.setItem("velmora-data-v1", JSON.stringify(document));
      localStorage.setItem("velmora-active-participant", participantId);
      localStorage.setItem("velmora-input-mode", "simulation");
      for (const [id, samples] of Object.entries(headSamples)) {
        localStorage.setItem(`velmora-raw-v1:${participantId}:${id}`, JSON.stringify(samples));
      }
      localStorage.setItem(`thorax-velmora-raw-v1:${participantId}:s-game-ski`, JSON.stringify(chestSamples));
    },
    { document, headSamples, chestSamples, participantId },
  );
  await page.reload();
}
