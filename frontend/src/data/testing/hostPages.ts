// What the host tests of the data folder share: a page started on a real
// native core, texts that compare equal documents, and the hooks that stop
// every host and remove every folder a test made.
import { existsSync, readdirSync, rmSync } from "node:fs";
import { afterAll, afterEach, beforeEach, vi } from "vitest";
import { setBridgeForTests } from "../../native/bridge";
import { forgetStoreKeys } from "../storage";
import { QuotaStorage } from "./fakes";
import { HeadlessHost } from "./headlessHost";

/** JSON text with every object's members in name order: the same for equal documents. */
export function sortedText(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v !== null && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) : v,
  );
}

/** Names a staging step leaves: staged trees, kept-aside roots, journals, staged files and their records. */
export function stagedNames(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).filter((n) => /\.restore-|\.previous-|^raw-restore-|^staged-export-|\.staged$/.test(n));
}

/** A copy of a page's storage, for a second page on the same data. */
export function copyStorage(from: QuotaStorage): QuotaStorage {
  const to = new QuotaStorage(from.quotaBytes);
  for (let i = 0; i < from.length; i += 1) {
    const key = from.key(i)!;
    to.setItem(key, from.getItem(key)!);
  }
  return to;
}

/** A host on `home` (a fresh one without) as the page's bridge, with the page's storage: a new page, knowing nothing of the store yet. */
export async function startPage(home: string | undefined, storage: QuotaStorage, env: Record<string, string> = {}): Promise<HeadlessHost> {
  const host = new HeadlessHost(home, env);
  await host.ready;
  setBridgeForTests(host);
  vi.stubGlobal("localStorage", storage);
  forgetStoreKeys();
  return host;
}

/**
 * The hooks of a file of host tests: the page's clock stands still (so that
 * an export's text and its file compare), and after each test the hosts in
 * `hosts` are closed; after the file the folders in `folders` are removed.
 */
export function useHostPages(hosts: HeadlessHost[], folders: string[] = []): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-10-18T23:30:00.000Z"));
  });
  afterEach(async () => {
    vi.useRealTimers();
    setBridgeForTests(undefined);
    vi.unstubAllGlobals();
    for (const h of hosts.splice(0)) await h.close();
  });
  afterAll(() => {
    for (const f of folders.splice(0)) rmSync(f, { recursive: true, force: true });
  });
}
