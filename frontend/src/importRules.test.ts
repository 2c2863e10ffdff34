import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import { checkImports, importCycles, type SourceFile } from "./importRules";

const root = __dirname;

function sourceFiles(dir: string): SourceFile[] {
  const out: SourceFile[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(entry.name) && !/\.d\.ts$/.test(entry.name)) {
      out.push({ path: relative(root, path).split(sep).join("/"), text: readFileSync(path, "utf8") });
    }
  }
  return out;
}

const file = (path: string, text: string): SourceFile => ({ path, text });

describe("import rules of the source tree", () => {
  it("holds for every module", () => {
    const rules = checkImports(sourceFiles(root)).map((v) => `${v.from}: "${v.specifier}" — ${v.rule}`);
    expect(rules).toEqual([]);
  });
});

describe("checkImports", () => {
  it.each<[string, SourceFile, string | null]>([
    ["a planted upward import", file("frame/x.ts", 'import { App } from "../shell/App";'), "frame imports the higher layer shell/main.tsx"],
    ["an upward re-export", file("data/x.ts", 'export { scoreSession } from "../scoring/scoreModel";'), "data imports the higher layer scoring"],
    ["an upward import among named type and value imports", file("input/x.ts", 'import { type A, b } from "../data/model";'), "input imports the higher layer data"],
    ["a test reaching outside the source tree", file("games/flightRace/x.test.ts", 'import { pilot } from "../../../e2e/rig/pilot";'), null],
    ["a test using a higher layer", file("frame/x.test.tsx", 'import { createZuzuProfile } from "../data/model";'), null],
    ["a test of one game importing another", file("games/alpineSki/x.test.ts", 'import { ride } from "../rollerCoaster/rules";'), "game alpineSki imports game rollerCoaster"],
    ["a downward import", file("scoring/x.ts", 'import { clamp } from "../math";'), null],
    ["a sibling of the same layer", file("records/x.ts", 'import { sessionTitle } from "../results/sessionTitles";'), null],
    ["a type-only upward import", file("frame/x.ts", 'import type { ZuzuProfile } from "../data/model";'), null],
    ["the registry loading a screen", file("programs/registry.ts", 'const load = () => import("../games/ski/AlpineSkiGame");'), null],
    ["a dynamic upward import elsewhere", file("data/x.ts", 'const load = () => import("../shell/App");'), "data imports the higher layer shell/main.tsx"],
    ["a game importing another game", file("games/alpineSki/x.ts", 'import { ride } from "../rollerCoaster/rules";'), "game alpineSki imports game rollerCoaster"],
    ["a game type-importing another game", file("games/alpineSki/x.ts", 'import type { Ride } from "../rollerCoaster/rules";'), "game alpineSki imports game rollerCoaster"],
    ["an arcade game importing another", file("games/arcade/bird/x.ts", 'import { f } from "../paddle/rules";'), "game arcade/bird imports game arcade/paddle"],
    ["an arcade game using the arcade frame", file("games/arcade/bird/x.ts", 'import { ArcadeFrame } from "../ArcadeFrame";'), null],
    ["air combat using the arcade rules", file("games/airCombat/x.ts", 'import { clockText } from "../arcade/gameRules";'), null],
    ["air combat using the arcade frame", file("games/airCombat/x.ts", 'import { ArcadeFrame } from "../arcade/ArcadeFrame";'), "game airCombat imports game arcade"],
    ["a game using the shared world", file("games/trafficRacer/x.ts", 'import { terrain } from "../world/terrain";'), null],
    ["the shared 3D layer using the world", file("games/three/x.ts", 'import { terrain } from "../world/terrain";'), "games/three imports games/world"],
    ["a 2D game importing three.js", file("games/arcade/bird/x.ts", 'import * as THREE from "three";'), "a 2D game imports three.js"],
    ["a 3D game importing three.js addons", file("games/flightRace/x.ts", 'import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";'), null],
    ["a game importing the shell", file("games/flightRace/x.ts", 'import { App } from "../../shell/App";'), "games imports the higher layer shell/main.tsx"],
  ])("%s", (_name, source, rule) => {
    const found = checkImports([source]).map((v) => v.rule);
    expect(found).toEqual(rule === null ? [] : [rule]);
  });
});

describe("placing every top-level folder", () => {
  it.each<[string, SourceFile[], string[]]>([
    ["an unlisted folder importing the shell", [file("util/x.ts", 'import { App } from "../shell/App";')], ["util is in no layer"]],
    ["an unlisted folder named once for all its files", [file("util/a.ts", ""), file("util/b.ts", 'import { a } from "./a";')], ["util is in no layer"]],
    ["an import of an unlisted folder", [file("frame/x.ts", 'import { a } from "../util/a";')], ["util is in no layer"]],
    ["an unlisted top-level file", [file("helpers.ts", "")], ["helpers.ts is in no layer"]],
    ["the test tooling at the top", [file("testSetup.ts", 'import { App } from "./shell/App";')], []],
  ])("%s", (_name, files, rules) => {
    expect(checkImports(files).map((v) => v.rule)).toEqual(rules);
  });
});

describe("import cycles", () => {
  it.each<[string, SourceFile[], string[][]]>([
    [
      "two modules importing each other",
      [file("data/a.ts", 'import { b } from "./b";'), file("data/b.ts", 'import { a } from "./a";')],
      [["data/a.ts", "data/b.ts"]],
    ],
    [
      "a loop through a folder's index and a .tsx module",
      [
        file("frame/index.ts", 'export { Panel } from "./Panel";'),
        file("frame/Panel.tsx", 'import { helper } from "./helper";'),
        file("frame/helper.ts", 'import { Panel } from ".";'),
      ],
      [["frame/Panel.tsx", "frame/helper.ts", "frame/index.ts"]],
    ],
    ["a module importing itself", [file("math/a.ts", 'import { b } from "./a";')], [["math/a.ts"]]],
    [
      "the shortest loop of a tangle",
      [
        file("data/a.ts", 'import "./b"; import "./c";'),
        file("data/b.ts", 'import "./c";'),
        file("data/c.ts", 'import "./a";'),
      ],
      [["data/a.ts", "data/c.ts"]],
    ],
    [
      "a loop closed by a type-only import",
      [file("data/a.ts", 'import { b } from "./b";'), file("data/b.ts", 'import type { A } from "./a";')],
      [],
    ],
    [
      "a loop closed by a dynamic import",
      [file("programs/a.ts", 'import { b } from "./b";'), file("programs/b.ts", 'const load = () => import("./a");')],
      [],
    ],
    ["a chain without a loop", [file("data/a.ts", 'import { b } from "./b";'), file("data/b.ts", 'import { clamp } from "../math";')], []],
  ])("%s", (_name, files, cycles) => {
    expect(importCycles(files)).toEqual(cycles);
  });

  it("fails the check", () => {
    const rules = checkImports([file("data/a.ts", 'import { b } from "./b";'), file("data/b.ts", 'import { a } from "./a";')]);
    expect(rules.map((v) => v.rule)).toEqual(["import cycle data/a.ts → data/b.ts → data/a.ts"]);
  });
});
