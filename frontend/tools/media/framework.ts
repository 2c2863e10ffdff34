// The media runner: decides which jobs are stale, builds them on worker
// threads, writes their files atomically into the public folder, removes
// files no job writes any more and keeps the manifest. See generate.ts.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { Worker } from "node:worker_threads";

/** Output path (from the public folder's root, with a leading slash) to bytes. */
export type MediaOutputs = Record<string, Uint8Array>;

export interface MediaJob {
  /** Unique within its module; the worker finds the job again by it. */
  id: string;
  /** Every file the job writes, as served ("/valley-flight/…/x.jpg"). */
  outputs: readonly string[];
  /** Plain data the bytes depend on besides the generator source (sizes, seeds). */
  params?: unknown;
  /** Source files or folders (relative to tools/media) this job depends on beyond its module's. */
  sources?: readonly string[];
  build(): MediaOutputs | Promise<MediaOutputs>;
}

export interface MediaModule {
  name: string;
  /**
   * Source files or folders, relative to tools/media, whose content decides
   * the module's bytes (besides the shared library files of tools/media).
   */
  sources: readonly string[];
  jobs(): MediaJob[];
}

export const mediaRoot = dirname(fileURLToPath(import.meta.url));
export const frontendRoot = resolve(mediaRoot, "..", "..");
/** Vite's public folder (git-ignored). */
export const defaultPublicDir = join(frontendRoot, "media-build", "public");
export const manifestName = "media-manifest.json";

/** Files of tools/media that run the generators rather than shape their output. */
const runnerFiles = new Set(["generate.ts", "modules.ts", "worker.ts", "framework.ts", "testSetup.ts", "bench.ts"]);
const libraryPackages = ["pngjs", "jpeg-js", "@gltf-transform/core", "@gltf-transform/extensions", "@gltf-transform/functions"];

const sha256 = (data: string | Uint8Array) => createHash("sha256").update(data).digest("hex");

function sourceFiles(path: string): string[] {
  const st = statSync(path);
  if (st.isFile()) return /\.test\.ts$/.test(path) ? [] : [path];
  return readdirSync(path)
    .sort()
    .flatMap((name) => sourceFiles(join(path, name)));
}

function hashFiles(files: string[]): string {
  const h = createHash("sha256");
  for (const f of files) h.update(relative(frontendRoot, f)).update("\0").update(readFileSync(f)).update("\0");
  return h.digest("hex");
}

/** The library files and package versions that every module's output depends on. */
function libraryHash(): string {
  const files = readdirSync(mediaRoot)
    .filter((n) => n.endsWith(".ts") && !n.endsWith(".test.ts") && !runnerFiles.has(n))
    .sort()
    .map((n) => join(mediaRoot, n));
  const versions = libraryPackages.map((p) => {
    try {
      return `${p}@${JSON.parse(readFileSync(join(frontendRoot, "node_modules", p, "package.json"), "utf8")).version}`;
    } catch {
      return `${p}@?`;
    }
  });
  return sha256(hashFiles(files) + versions.join(","));
}

interface JobState {
  key: string;
  files: Record<string, { sha256: string; bytes: number }>;
}
interface RunnerState {
  version: 1;
  jobs: Record<string, JobState>;
}

export interface RunOptions {
  modules: readonly MediaModule[];
  publicDir?: string;
  /** Where the input keys are kept (outside the public folder). */
  stateFile?: string;
  /** Worker threads; 0 builds on this thread. */
  workers?: number;
  force?: boolean;
  log?: (line: string) => void;
}

export interface RunReport {
  /** Files written by this run. */
  written: number;
  /** Files whose inputs had not changed. */
  unchanged: number;
  removed: number;
  seconds: number;
}

function outputFile(publicDir: string, path: string): string {
  const file = resolve(publicDir, "." + path);
  if (!path.startsWith("/") || !file.startsWith(resolve(publicDir) + sep)) throw new Error(`media output outside the public folder: ${path}`);
  return file;
}

function writeAtomic(file: string, bytes: Uint8Array): void {
  mkdirSync(dirname(file), { recursive: true });
  const tmp = `${file}.tmp-${process.pid}`;
  writeFileSync(tmp, bytes);
  renameSync(tmp, file);
}

function listFiles(dir: string, base = dir): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    return e.isDirectory() ? listFiles(p, base) : ["/" + relative(base, p).split(sep).join("/")];
  });
}

function removeEmptyDirs(dir: string, root: string): void {
  for (const e of readdirSync(dir, { withFileTypes: true })) if (e.isDirectory()) removeEmptyDirs(join(dir, e.name), root);
  if (dir !== root && readdirSync(dir).length === 0) rmSync(dir, { recursive: true });
}

type Task = { module: MediaModule; job: MediaJob; key: string };

async function buildAll(tasks: Task[], workers: number, onDone: (t: Task, out: MediaOutputs) => void): Promise<void> {
  if (workers <= 0 || tasks.length <= 1) {
    for (const t of tasks) onDone(t, await t.job.build());
    return;
  }
  const queue = [...tasks];
  const run = async () => {
    const worker = new Worker(new URL("./workerEntry.mjs", import.meta.url));
    try {
      for (let t = queue.shift(); t; t = queue.shift()) {
        const task = t;
        const out = await new Promise<MediaOutputs>((done, fail) => {
          const onMessage = (m: { ok: true; outputs: MediaOutputs } | { ok: false; error: string }) => {
            worker.off("error", fail);
            if (m.ok) done(m.outputs);
            else fail(new Error(`${task.module.name}/${task.job.id}: ${m.error}`));
          };
          worker.once("message", onMessage);
          worker.once("error", fail);
          worker.postMessage({ module: task.module.name, job: task.job.id });
        });
        onDone(task, out);
      }
    } finally {
      await worker.terminate();
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, tasks.length) }, run));
}

export async function runMedia(options: RunOptions): Promise<RunReport> {
  const started = performance.now();
  const publicDir = resolve(options.publicDir ?? defaultPublicDir);
  const stateFile = options.stateFile ?? join(dirname(publicDir), "media-state.json");
  const log = options.log ?? ((line: string) => console.log(line));
  let state: RunnerState = { version: 1, jobs: {} };
  try {
    const parsed = JSON.parse(readFileSync(stateFile, "utf8")) as RunnerState;
    if (parsed.version === 1 && parsed.jobs) state = parsed;
  } catch {
    // no state yet: everything is built
  }

  const library = libraryHash();
  const owners = new Map<string, string>();
  const stale: Task[] = [];
  const current: Record<string, JobState> = {};
  let unchanged = 0;
  for (const module of options.modules) {
    const moduleHash = hashFiles(module.sources.flatMap((s) => sourceFiles(join(mediaRoot, s))));
    for (const job of module.jobs()) {
      const stateId = `${module.name}/${job.id}`;
      for (const path of job.outputs) {
        const other = owners.get(path);
        if (other) throw new Error(`media file ${path} is written by both ${other} and ${stateId}`);
        owners.set(path, stateId);
        outputFile(publicDir, path);
      }
      const jobHash = job.sources?.length ? hashFiles(job.sources.flatMap((s) => sourceFiles(join(mediaRoot, s)))) : "";
      const key = sha256(JSON.stringify([library, moduleHash, jobHash, stateId, job.outputs, job.params ?? null]));
      const old = state.jobs[stateId];
      const fresh =
        !options.force &&
        old?.key === key &&
        job.outputs.every((p) => {
          const file = outputFile(publicDir, p);
          return old.files[p] !== undefined && existsSync(file) && statSync(file).size === old.files[p]!.bytes;
        });
      if (fresh) {
        current[stateId] = old!;
        unchanged += job.outputs.length;
      } else {
        stale.push({ module, job, key });
      }
    }
  }

  let written = 0;
  const saveState = () => {
    mkdirSync(dirname(stateFile), { recursive: true });
    writeAtomic(stateFile, new TextEncoder().encode(JSON.stringify({ version: 1, jobs: { ...state.jobs, ...current } }, null, 1)));
  };
  await buildAll(stale, options.workers ?? Math.max(1, Math.min(6, availableParallelism() - 1)), (task, outputs) => {
    const stateId = `${task.module.name}/${task.job.id}`;
    const files: JobState["files"] = {};
    for (const path of task.job.outputs) {
      const bytes = outputs[path];
      if (!bytes) throw new Error(`${stateId} did not produce ${path}`);
      writeAtomic(outputFile(publicDir, path), bytes);
      files[path] = { sha256: sha256(bytes), bytes: bytes.byteLength };
      written++;
    }
    const extra = Object.keys(outputs).filter((p) => !task.job.outputs.includes(p));
    if (extra.length) throw new Error(`${stateId} produced files it does not declare: ${extra.join(", ")}`);
    current[stateId] = { key: task.key, files };
  });
  state = { version: 1, jobs: current };
  saveState();

  // Files no job writes any more would otherwise ship in the bundle.
  let removed = 0;
  for (const path of listFiles(publicDir)) {
    if (path === `/${manifestName}` || owners.has(path)) continue;
    rmSync(join(publicDir, "." + path));
    removed++;
  }
  if (existsSync(publicDir)) removeEmptyDirs(publicDir, publicDir);

  const entries = Object.values(current)
    .flatMap((j) => Object.entries(j.files).map(([path, f]) => ({ path, sha256: f.sha256, bytes: f.bytes })))
    .sort((a, b) => (a.path < b.path ? -1 : 1));
  const manifest = new TextEncoder().encode(JSON.stringify({ files: entries }, null, 1) + "\n");
  const manifestFile = join(publicDir, manifestName);
  if (!existsSync(manifestFile) || !Buffer.from(readFileSync(manifestFile)).equals(Buffer.from(manifest))) {
    writeAtomic(manifestFile, manifest);
  }

  const seconds = (performance.now() - started) / 1000;
  log(`media: wrote ${written} files, ${unchanged} unchanged, removed ${removed} (${seconds.toFixed(1)} s)`);
  return { written, unchanged, removed, seconds };
}
