import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import baseline from "./styleRules.baseline.json";
import type { SourceFile } from "./importRules";
import { checkRawColours, classNamesOf, foreignStyleRules, rawColours, selectorClasses, type StyleSheet } from "./styleRules";

const root = __dirname;

function filesEndingIn(dir: string, ending: RegExp): StyleSheet[] {
  const out: StyleSheet[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesEndingIn(path, ending));
    else if (ending.test(entry.name)) out.push({ path: relative(root, path).split(sep).join("/"), text: readFileSync(path, "utf8") });
  }
  return out;
}

const sheets = (dir: string): StyleSheet[] => filesEndingIn(dir, /\.css$/);

describe("raw colours of the style sheets", () => {
  it("stay within the baseline, which is up to date", () => {
    expect(checkRawColours(sheets(root), baseline)).toEqual([]);
  });
});

describe("rawColours", () => {
  it.each<[string, string, string[]]>([
    ["every hex length in values", ".a { color: #fff; background: #ffff; border-color: #a1b2c3; outline-color: #a1b2c380; }", ["#fff", "#ffff", "#a1b2c3", "#a1b2c380"]],
    ["colours inside gradients and shadows", ".a { background: linear-gradient(90deg, #e94b47, #ff9b59); box-shadow: 0 1px 2px #0003 }", ["#e94b47", "#ff9b59", "#0003"]],
    ["a comment", "/* was #123456 */ .a { color: var(--jv-ink); }", []],
    ["an id selector that reads as hex", "#fade, .b #add { color: var(--jv-ink); }", []],
    ["a value ending the block", ".a { color: #abc }", ["#abc"]],
    ["hex-like text that is no colour", ".a { grid-area: #abcde; content: '#12'; }", []],
    ["nested blocks", "@media (max-width: 600px) { .a { color: #123 } }", ["#123"]],
  ])("%s", (_name, text, colours) => {
    expect(rawColours(text)).toEqual(colours);
  });
});

describe("checkRawColours", () => {
  const sheet = (path: string, colours: number): StyleSheet => ({ path, text: `.a { ${"color: #fff; ".repeat(colours)}}` });
  it.each<[string, StyleSheet[], Record<string, number>, string[]]>([
    ["a sheet at its baseline", [sheet("games/x/x.css", 2)], { "games/x/x.css": 2 }, []],
    ["colours growing back", [sheet("games/x/x.css", 3)], { "games/x/x.css": 2 }, ["games/x/x.css: 3 raw colours, 2 allowed — use tokens"]],
    ["a new sheet with colours", [sheet("util/y.css", 1)], {}, ["util/y.css: 1 raw colours, 0 allowed — use tokens"]],
    ["colours taken out but the baseline kept", [sheet("games/x/x.css", 1)], { "games/x/x.css": 2 }, ["games/x/x.css: 1 raw colours — lower its baseline from 2"]],
    ["an entry for a sheet that is gone", [], { "games/x/x.css": 2 }, ["games/x/x.css: in the baseline but no such sheet"]],
    ["the token sheet's palette", [sheet("styles/tokens.css", 40)], {}, []],
  ])("%s", (_name, files, allowed, problems) => {
    expect(checkRawColours(files, allowed)).toEqual(problems);
  });
});

describe("styles of shared components", () => {
  it("come with every chunk that shows them", () => {
    expect(foreignStyleRules(filesEndingIn(root, /\.tsx?$/), sheets(root))).toEqual([]);
  });

  const file = (path: string, text: string): SourceFile => ({ path, text });
  const shell = file("main.tsx", 'import "./styles/base.css";\nconst a = () => import("./games/a/A");\nconst b = () => import("./games/b/B");');
  const base = { path: "styles/base.css", text: ".app-page { margin: 0 }" };
  const aSheet = { path: "games/a/a.css", text: ".a-game { color: red } .shared-dialog { position: fixed } .a-game .shared-dialog button { margin: 0 }" };
  const gameA = file("games/a/A.tsx", 'import { Dialog } from "../shared/Dialog";\nimport "./a.css";\nexport const A = () => <main className="a-game"><Dialog /></main>;');
  const gameB = file("games/b/B.tsx", 'import { Dialog } from "../shared/Dialog";\nexport const B = () => <main className="b-game"><Dialog /></main>;');
  const dialog = (imports: string) => file("games/shared/Dialog.tsx", `${imports}export const Dialog = () => <section className="shared-dialog" />;`);
  it.each<[string, SourceFile[], StyleSheet[], string[]]>([
    [
      "a shared dialog styled only by the sheet of one screen that uses it",
      [shell, gameA, gameB, dialog("")],
      [base, aSheet],
      ['games/b/B.tsx: ".shared-dialog" of games/a/a.css, which this chunk does not load'],
    ],
    [
      "the dialog importing its own sheet",
      [shell, gameA, gameB, dialog('import "./dialog.css";\n')],
      [base, { path: "games/shared/dialog.css", text: ".shared-dialog { position: fixed }" }, { path: "games/a/a.css", text: ".a-game .shared-dialog { margin: 0 }" }],
      [],
    ],
    [
      "a class of the start-up sheets, loaded for every chunk",
      [shell, gameA, gameB, dialog("")],
      [{ path: "styles/base.css", text: ".shared-dialog { position: fixed }" }],
      [],
    ],
    [
      "a type-only import, which loads nothing",
      [shell, file("games/b/B.tsx", 'import type { A } from "../a/A";\nexport const B = () => <main className="b-game" />;'), gameA],
      [base, { path: "games/a/a.css", text: ".b-game { color: red }" }],
      ['games/b/B.tsx: ".b-game" of games/a/a.css, which this chunk does not load'],
    ],
  ])("%s", (_name, files, styleSheets, problems) => {
    expect(foreignStyleRules(files, styleSheets)).toEqual(problems);
  });

  it("reads the classes of selectors, leaving out at-rules, keyframe steps and :not()", () => {
    const css = "/* .gone */ @media (max-width: 600px) { .a, .b > .c:hover { x: 1 } } @keyframes k { from { x: 0 } 50% { x: 1 } } .d:not(.e) { x: 2 } div { x: 3 }";
    expect(selectorClasses(css)).toEqual([
      { selector: ".a", classes: ["a"] },
      { selector: ".b > .c:hover", classes: ["b", "c"] },
      { selector: ".d:not(.e)", classes: ["d"] },
    ]);
  });

  it("reads class names from class expressions and hyphenated words anywhere", () => {
    const names = classNamesOf(file("x.tsx", 'const k = ["is-on"]; el.classList.add("lit"); const v = <i className={`ball ${on ? "hit" : ""} ball-${n}`} />; const t = "plain word";'));
    expect([...names].sort()).toEqual(["ball", "ball-", "hit", "is-on", "lit"]);
  });
});
