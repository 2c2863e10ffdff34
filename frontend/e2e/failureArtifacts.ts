// What a failing browser test leaves behind: every page the tests open is
// watched (its console messages and page errors kept in order), and when a
// test fails each of its pages still open is photographed and the pages'
// logs are written next to the picture:
//   test-results/<file>/<test>.png   (-2, -3 ... for further pages)
//   test-results/<file>/<test>.log
// A test that runs into its own limit is still waiting on its page, so the
// picture shows where it stood. The pictures and files a test takes on its
// way (in `picturesOf(file)`) are kept only when it fails, as
// test-results/<file>/<test>-pictures/; a passing test leaves nothing.
import { existsSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";

export const failureRoot = fileURLToPath(new URL("../test-results", import.meta.url));

const MAX_LINES = 4000;

interface Watched {
  page: Page;
  lines: string[];
  dropped: number;
  closedAt: number | null;
}

const watched: Watched[] = [];
let testStartedAt = 0;

const clockText = () => new Date().toISOString().slice(11, 23);

/** Keeps the console and errors of `page` for the failure log. */
export function watchPage(page: Page): void {
  const entry: Watched = { page, lines: [], dropped: 0, closedAt: null };
  const add = (line: string) => {
    entry.lines.push(`${clockText()} ${line}`);
    if (entry.lines.length > MAX_LINES) {
      entry.lines.shift();
      entry.dropped += 1;
    }
  };
  page.on("console", (message) => add(`console.${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => add(`page error: ${error.stack ?? String(error)}`));
  page.on("crash", () => add("page crashed"));
  page.on("close", () => {
    entry.closedAt = Date.now();
  });
  watched.push(entry);
}

/** Marks the start of a test: pages closed before it are forgotten. */
export function beginTest(): void {
  testStartedAt = Date.now();
  for (let i = watched.length - 1; i >= 0; i -= 1) {
    const closedAt = watched[i]!.closedAt;
    if (closedAt !== null && closedAt < testStartedAt) watched.splice(i, 1);
  }
}

/** The folder for the pictures and files the tests of `file` take on their way (see above). */
export function picturesOf(file: string): string {
  return join(failureRoot, basename(file), "pictures");
}

/**
 * After a test of `file`: what it took on its way is kept beside its failure
 * pictures when it failed and removed when it passed. The folder stays, empty,
 * for the next test of the file.
 */
export function settlePictures(file: string, testName: string, failed: boolean): void {
  const dir = picturesOf(file);
  if (!existsSync(dir) || readdirSync(dir).length === 0) return;
  if (failed) {
    const kept = join(failureRoot, basename(file), `${artifactName(testName)}-pictures`);
    rmSync(kept, { recursive: true, force: true });
    renameSync(dir, kept);
  } else {
    rmSync(dir, { recursive: true, force: true });
  }
  mkdirSync(dir, { recursive: true });
}

/** After the last test of `file`: its empty folders go. */
export function removeEmptyFolders(file: string): void {
  for (const dir of [picturesOf(file), join(failureRoot, basename(file))]) {
    if (existsSync(dir) && readdirSync(dir).length === 0) rmSync(dir, { recursive: true });
  }
}

/** A file name from a test's name: letters, digits and CJK kept, the rest dashes. */
export function artifactName(testName: string): string {
  const name = testName
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 120);
  return name || "test";
}

/** Writes the pictures and logs of the failing test `testName` of `file`; returns the folder. */
export async function saveFailure(file: string, testName: string, errors: readonly string[]): Promise<string> {
  const dir = join(failureRoot, basename(file));
  mkdirSync(dir, { recursive: true });
  const name = artifactName(testName);
  const log: string[] = [`test: ${testName}`, ...errors.map((error) => `error: ${error}`), ""];
  let shot = 0;
  for (const [index, entry] of watched.entries()) {
    const open = entry.closedAt === null && !entry.page.isClosed();
    log.push(`== page ${index + 1}: ${open ? entry.page.url() : "closed during the test"}`);
    if (open) {
      shot += 1;
      const path = join(dir, `${name}${shot > 1 ? `-${shot}` : ""}.png`);
      try {
        await entry.page.screenshot({ path, timeout: 20_000 });
        log.push(`picture: ${path}`);
      } catch (error) {
        log.push(`no picture: ${String(error).split("\n")[0]}`);
      }
    }
    if (entry.dropped) log.push(`(${entry.dropped} earlier lines dropped)`);
    log.push(...entry.lines, "");
  }
  writeFileSync(join(dir, `${name}.log`), `${log.join("\n")}\n`);
  return dir;
}
