import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import baseline from "./styleRules.baseline.json";
import { checkRawColours, rawColours, type StyleSheet } from "./styleRules";

const root = __dirname;

function sheets(dir: string): StyleSheet[] {
  const out: StyleSheet[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sheets(path));
    else if (entry.name.endsWith(".css")) out.push({ path: relative(root, path).split(sep).join("/"), text: readFileSync(path, "utf8") });
  }
  return out;
}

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
