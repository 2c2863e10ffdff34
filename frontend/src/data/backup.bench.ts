// A full backup of hundreds of megabytes of raw samples: export and restore
// through the native raw-sample commands. VELMORA_BENCH_BACKUP_MB sets the
// size of the backup file (300 by default).
import { bench, describe } from "vitest";
import { FakeBridge } from "../native/fakeBridge";
import { setBridgeForTests } from "../native/bridge";
import { exportFullBackup, importFullBackup } from "./backup";
import { normalizeTrainingData, type TrainingData } from "./model";
import { completeSession, saveTrainingData } from "./storage";
import { FakeRawFiles, participantId, QuotaStorage, session } from "./testing/fakes";
import { poseSample } from "./testing/documents";

const megabytes = Number(process.env.VELMORA_BENCH_BACKUP_MB ?? 300);
const once = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };

Object.defineProperty(globalThis, "localStorage", { value: new QuotaStorage(512 * 1024 * 1024), configurable: true });

const bridge = new FakeBridge();
const raw = new FakeRawFiles().install(bridge);
let data: TrainingData;
let file = "";

async function prepare(): Promise<void> {
  if (file) return;
  setBridgeForTests(bridge);
  data = await saveTrainingData(
    normalizeTrainingData({
      participants: [{ id: participantId, name: "张三", gender: "unspecified", createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z" }],
    }),
  );
  const perSession = 30_000; // five minutes at 100 Hz
  // Samples sit four levels deep in the file, so each of their lines is indented by eight more spaces.
  const sampleText = JSON.stringify(poseSample(1), null, 2);
  const sampleBytes = sampleText.length + sampleText.split("\n").length * 8 + 2;
  const sessions = Math.max(1, Math.ceil((megabytes * 1e6) / (perSession * sampleBytes)));
  const recorded = Array.from({ length: perSession }, (_, i) => poseSample(i));
  for (let i = 0; i < sessions; i += 1) {
    data = (await completeSession(data, session(`long-${i}`, `2026-03-01T00:${String(i % 60).padStart(2, "0")}:00.000Z`), recorded)).data;
  }
  const started = performance.now();
  file = await exportFullBackup(data, "0.3.211");
  console.log(
    `backup: ${sessions} sessions of ${perSession} samples, ${(file.length / 1e6).toFixed(0)} MB; ` +
      `export ${(performance.now() - started).toFixed(0)} ms`,
  );
}

describe("full backup of hundreds of MB", () => {
  bench(
    "restore",
    async () => {
      const before = raw.snapshot();
      raw.files.clear();
      const started = performance.now();
      const restored = await importFullBackup(file);
      const ms = performance.now() - started;
      const same = JSON.stringify(raw.snapshot()) === JSON.stringify(before) && restored.zuzuSessions.length === data.zuzuSessions.length;
      console.log(`restore ${ms.toFixed(0)} ms; raw files ${same ? "identical" : "DIFFERENT"}; heap ${(process.memoryUsage().heapUsed / 1e6).toFixed(0)} MB`);
    },
    { ...once, setup: prepare },
  );
});
