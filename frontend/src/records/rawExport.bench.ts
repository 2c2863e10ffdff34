// The session detail's work on one long recording: the raw-sample check
// (counts and three angle ranges) and the raw export file of a session of
// VELMORA_BENCH_RAW_MINUTES minutes at 100 samples per second (20 by default).
import { bench, describe } from "vitest";
import { session } from "../data/testing/fakes";
import { poseSample } from "../data/testing/documents";
import type { Participant } from "../data/model";
import { angleRangeText, buildRawSessionExport, validSamples } from "./recordFormat";

const minutes = Number(process.env.VELMORA_BENCH_RAW_MINUTES ?? 20);
const samples = Array.from({ length: minutes * 60 * 100 }, (_, i) => poseSample(i));
const participant: Participant = { id: "p1", name: "张三", gender: "unspecified", createdAt: "", updatedAt: "" };
const record = session("s1", "2026-10-19T01:30:05.123Z", { sampleCount: samples.length });

describe(`raw samples of a ${minutes}-minute session (${samples.length} samples)`, () => {
  bench("sample check: valid count and three angle ranges", () => {
    validSamples(samples);
    angleRangeText(samples, "yaw");
    angleRangeText(samples, "pitch");
    angleRangeText(samples, "roll");
  });

  bench("export file text (two-space JSON)", () => {
    JSON.stringify(buildRawSessionExport(participant, record, samples), null, 2);
  }, { iterations: 3, warmupIterations: 0, time: 0, warmupTime: 0 });
});
