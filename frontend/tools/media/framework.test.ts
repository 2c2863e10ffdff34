import { mkdtempSync, readFileSync, existsSync, writeFileSync, rmSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { runMedia, type MediaModule } from "./framework";

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

function tempPublic(): string {
  const dir = mkdtempSync(join(tmpdir(), "velmora-media-"));
  dirs.push(dir);
  return join(dir, "public");
}

/** A module of text files whose content is their parameter; `builds` counts the builds. */
function textModule(files: Record<string, string>, builds: string[]): MediaModule {
  return {
    name: "fixture",
    sources: [],
    jobs: () =>
      Object.entries(files).map(([path, text]) => ({
        id: path,
        outputs: [path],
        params: text,
        build: () => {
          builds.push(path);
          return { [path]: new TextEncoder().encode(text) };
        },
      })),
  };
}

const quiet = () => {};

describe("media runner", () => {
  it("writes every file once, then skips unchanged inputs and rebuilds only what changed", async () => {
    const publicDir = tempPublic();
    const builds: string[] = [];
    const files = { "/a/one.txt": "one", "/b/two.txt": "two" };
    const first = await runMedia({ modules: [textModule(files, builds)], publicDir, workers: 0, log: quiet });
    expect(first).toMatchObject({ written: 2, unchanged: 0 });
    expect(readFileSync(join(publicDir, "a/one.txt"), "utf8")).toBe("one");

    const again = await runMedia({ modules: [textModule(files, builds)], publicDir, workers: 0, log: quiet });
    expect(again).toMatchObject({ written: 0, unchanged: 2 });

    const changed = await runMedia({ modules: [textModule({ ...files, "/b/two.txt": "zwei" }, builds)], publicDir, workers: 0, log: quiet });
    expect(changed).toMatchObject({ written: 1, unchanged: 1 });
    expect(builds).toEqual(["/a/one.txt", "/b/two.txt", "/b/two.txt"]);
  });

  it("rebuilds a file that went missing or was altered in size, and removes files no job writes", async () => {
    const publicDir = tempPublic();
    const builds: string[] = [];
    await runMedia({ modules: [textModule({ "/x.txt": "x", "/y.txt": "y" }, builds)], publicDir, workers: 0, log: quiet });
    rmSync(join(publicDir, "x.txt"));
    writeFileSync(join(publicDir, "y.txt"), "longer");
    const repaired = await runMedia({ modules: [textModule({ "/x.txt": "x", "/y.txt": "y" }, builds)], publicDir, workers: 0, log: quiet });
    expect(repaired.written).toBe(2);
    expect(readFileSync(join(publicDir, "y.txt"), "utf8")).toBe("y");

    const pruned = await runMedia({ modules: [textModule({ "/x.txt": "x" }, builds)], publicDir, workers: 0, log: quiet });
    expect(pruned).toMatchObject({ written: 0, removed: 1 });
    expect(existsSync(join(publicDir, "y.txt"))).toBe(false);
  });

  it("keeps a manifest with each file's path, SHA-256 and size", async () => {
    const publicDir = tempPublic();
    await runMedia({ modules: [textModule({ "/m/a.txt": "alpha" }, [])], publicDir, workers: 0, log: quiet });
    const manifest = JSON.parse(readFileSync(join(publicDir, "media-manifest.json"), "utf8"));
    expect(manifest.files).toEqual([{ path: "/m/a.txt", sha256: createHash("sha256").update("alpha").digest("hex"), bytes: 5 }]);
  });

  it.each([
    ["a path outside the public folder", { "/../escape.txt": "x" }],
    ["a path without a leading slash", { "relative.txt": "x" }],
  ])("refuses %s", async (_, files) => {
    await expect(runMedia({ modules: [textModule(files, [])], publicDir: tempPublic(), workers: 0, log: quiet })).rejects.toThrow(/outside the public folder/);
  });

  it("refuses two jobs writing the same file and a job that writes less than it declares", async () => {
    const twice: MediaModule = {
      name: "twice",
      sources: [],
      jobs: () => ["a", "b"].map((id) => ({ id, outputs: ["/same.txt"], build: () => ({ "/same.txt": new Uint8Array(1) }) })),
    };
    await expect(runMedia({ modules: [twice], publicDir: tempPublic(), workers: 0, log: quiet })).rejects.toThrow(/written by both/);
    const short: MediaModule = { name: "short", sources: [], jobs: () => [{ id: "s", outputs: ["/p.txt", "/q.txt"], build: () => ({ "/p.txt": new Uint8Array(1) }) }] };
    await expect(runMedia({ modules: [short], publicDir: tempPublic(), workers: 0, log: quiet })).rejects.toThrow(/did not produce \/q.txt/);
  });
});
