// Worker thread of the media runner: builds one job per message.
import { parentPort } from "node:worker_threads";
import { mediaModules } from "./modules";

parentPort!.on("message", async (m: { module: string; job: string }) => {
  try {
    const job = mediaModules.find((mod) => mod.name === m.module)?.jobs().find((j) => j.id === m.job);
    if (!job) throw new Error("unknown media job");
    const built = await job.build();
    // Fresh copies: library buffers may be views into shared pools.
    const outputs = Object.fromEntries(Object.entries(built).map(([path, bytes]) => [path, new Uint8Array(bytes)]));
    const transfer = Object.values(outputs).map((b) => b.buffer);
    parentPort!.postMessage({ ok: true, outputs }, transfer);
  } catch (error) {
    parentPort!.postMessage({ ok: false, error: error instanceof Error ? (error.stack ?? error.message) : String(error) });
  }
});
