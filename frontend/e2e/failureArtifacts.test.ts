import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { randomUUID } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import { failureRoot, picturesOf, removeEmptyFolders, settlePictures } from "./failureArtifacts";

describe("what a test took on its way", () => {
  const file = `/somewhere/e2e/settle-${randomUUID()}.e2e.ts`;
  const folder = join(failureRoot, file.split("/").pop()!);
  afterEach(() => rmSync(folder, { recursive: true, force: true }));

  const take = (...names: string[]) => {
    mkdirSync(picturesOf(file), { recursive: true });
    for (const name of names) writeFileSync(join(picturesOf(file), name), name);
  };

  it("is kept beside the failure of a failing test, removed after a passing one, and nothing is left at the end", () => {
    take("a.png");
    settlePictures(file, "first passes", false);
    take("b.png", "b.json");
    settlePictures(file, "then one fails", true);
    take("c.png");
    settlePictures(file, "a later one passes", false);
    expect(readdirSync(folder).sort()).toEqual(["pictures", "then-one-fails-pictures"]);
    expect(readdirSync(join(folder, "then-one-fails-pictures")).sort()).toEqual(["b.json", "b.png"]);
    // The folder stays for the next test, empty.
    expect(readdirSync(picturesOf(file))).toEqual([]);
    removeEmptyFolders(file);
    expect(readdirSync(folder)).toEqual(["then-one-fails-pictures"]);
  });

  it("leaves no folder for a file whose tests all passed", () => {
    take("a.png");
    settlePictures(file, "passes", false);
    settlePictures(file, "takes nothing", true);
    removeEmptyFolders(file);
    expect(existsSync(folder)).toBe(false);
  });
});
