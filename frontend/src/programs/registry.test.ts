import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import { blockDetailRules, blockScoreRules, gameScreenIds, programs, taskScreenIds } from "./index";

describe("the product's programmes", () => {
  it("are the six tasks and fourteen games, each id, icon and rank used once", () => {
    const list = programs();
    expect(taskScreenIds).toHaveLength(6);
    expect(gameScreenIds).toHaveLength(14);
    expect(list).toHaveLength(20);
    for (const key of ["screen", "icon", "label"] as const) expect(new Set(list.map((p) => p[key])).size).toBe(20);
    const games = list.filter((p) => p.kind === "game");
    expect(new Set(games.map((p) => p.game)).size).toBe(14);
    expect(games.every((p) => p.sessionKind === "game" && typeof p.game === "string")).toBe(true);
    const ranks = (pick: (p: (typeof list)[number]) => number) => list.map(pick).sort((a, b) => a - b);
    const oneToTwenty = Array.from({ length: 20 }, (_, i) => i + 1);
    expect(ranks((p) => p.catalogRank)).toEqual(oneToTwenty);
    expect(ranks((p) => p.homeRank)).toEqual(oneToTwenty);
    expect(list.filter((p) => p.kind === "task").every((p) => typeof p.load === "function")).toBe(true);
    expect(list.filter((p) => p.usesChest).map((p) => p.screen)).toEqual(["targetGuard", "alpineSki"]);
  });

  it("try the own summary blocks in the order of the score and of the result rows", () => {
    expect(blockScoreRules().map((r) => r.block)).toEqual(["targetGuard", "trafficRacer"]);
    expect(blockDetailRules().map((r) => r.block)).toEqual(["alpineSki", "rollerCoaster", "targetGuard", "valleyFlight"]);
  });

  it("give the extra props each screen receives", () => {
    const supplied = { thoraxInput: { tag: "chest" } as never, history: [], replaySetup: { lap: 2 } };
    const extras = Object.fromEntries(programs().map((p) => [p.screen, p.extraProps?.(supplied) ?? {}]));
    expect(extras).toMatchObject({
      horizontal: { axis: "horizontal" },
      vertical: { axis: "vertical" },
      horizontalEight: { orientation: "horizontal" },
      verticalEight: { orientation: "vertical" },
      targetGuard: { thoraxInput: { tag: "chest" } },
      alpineSki: { thoraxInput: { tag: "chest" } },
      valleyFlight: { initialSetup: { lap: 2 }, history: [] },
      trafficRacer: { initialSetup: { lap: 2 } },
      bird: {},
    });
  });
});

describe("the source tree", () => {
  it("lists the programmes nowhere but in the registry", () => {
    const root = join(__dirname, "..");
    const ids = programs().flatMap((p) => (p.game ? [p.game] : []));
    const walk = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
        e.isDirectory() ? walk(join(dir, e.name)) : /\.(ts|tsx)$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [],
      );
    const listing = walk(root).filter((path) => {
      const text = readFileSync(path, "utf8");
      return ids.filter((id) => text.includes(`"${id}"`)).length >= 4;
    });
    expect(listing.map((path) => relative(root, path).split(sep).join("/"))).toEqual(["programs/registry.ts"]);
  });
});
