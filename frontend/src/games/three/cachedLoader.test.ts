import { describe, expect, it } from "vitest";
import { createCachedLoader } from "./cachedLoader";

/** A loader whose loads the test settles by hand. */
function manual() {
  const calls: { key: string; resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
  const load = (key: string) => new Promise<string>((resolve, reject) => calls.push({ key, resolve, reject }));
  return { calls, load };
}

describe("createCachedLoader", () => {
  it("loads each key once; concurrent and later callers share the promise", async () => {
    const m = manual();
    const cache = createCachedLoader(m.load, { retryAfterFailure: true });
    const a = cache.get("/a.glb");
    const b = cache.get("/a.glb");
    const other = cache.get("/b.glb");
    expect(a).toBe(b);
    expect(m.calls.map((c) => c.key)).toEqual(["/a.glb", "/b.glb"]);
    m.calls[0]!.resolve("A");
    await expect(a).resolves.toBe("A");
    expect(cache.get("/a.glb")).toBe(a);
    expect(other).not.toBe(a);
  });

  it.each([
    [true, 2],
    [false, 1],
  ])("after a failure, with retry %s, a later request makes %i load(s) in all", async (retry, loads) => {
    const m = manual();
    const cache = createCachedLoader(m.load, { retryAfterFailure: retry });
    const first = cache.get("/sky.hdr");
    const sharer = cache.get("/sky.hdr");
    m.calls[0]!.reject(new Error("offline"));
    await expect(first).rejects.toThrow("offline");
    await expect(sharer).rejects.toThrow("offline");
    const again = cache.get("/sky.hdr");
    expect(m.calls).toHaveLength(loads);
    if (retry) {
      m.calls[1]!.resolve("sky");
      await expect(again).resolves.toBe("sky");
    } else {
      await expect(again).rejects.toThrow("offline");
    }
  });

  it("keeps a newer entry when an older failed promise settles after a forget", async () => {
    const m = manual();
    const cache = createCachedLoader(m.load, { retryAfterFailure: true });
    const old = cache.get("k");
    cache.forget("k");
    const fresh = cache.get("k");
    m.calls[0]!.reject(new Error("late failure"));
    await expect(old).rejects.toThrow();
    expect(cache.get("k")).toBe(fresh);
  });

  it("turns a loader that throws synchronously into a rejected promise", async () => {
    const cache = createCachedLoader<string>(() => {
      throw new Error("bad key");
    }, { retryAfterFailure: true });
    await expect(cache.get("x")).rejects.toThrow("bad key");
    expect(cache.has("x")).toBe(false);
  });
});
