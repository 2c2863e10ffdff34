// The colour rule of the style sheets, checked over the source tree by
// `styleRules.test.ts`: colours are design tokens. Raw hex colours live in
// `styles/tokens.css`; every other sheet may keep at most the number the
// committed baseline (`styleRules.baseline.json`) grants it, and the baseline
// only shrinks: a sheet with fewer colours than granted must have its entry
// lowered (or removed at zero), so that colours taken out cannot grow back.

/** The sheet that defines the tokens; its raw colours are the palette. */
export const tokenSheet = "styles/tokens.css";

export interface StyleSheet {
  /** Path below `src/`, with forward slashes. */
  path: string;
  text: string;
}

/** Raw colours allowed per sheet (path below `src/`); a sheet not listed has none. */
export type ColourBaseline = Readonly<Record<string, number>>;

const hexColour = /#(?:[0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{3,4})(?![0-9a-zA-Z_-])/g;

/** The raw hex colours in the declarations of a sheet (comments and `#id` selectors left out). */
export function rawColours(text: string): string[] {
  const css = text.replace(/\/\*[\s\S]*?\*\//g, (comment) => comment.replace(/[^\n]/g, " "));
  const found: string[] = [];
  for (const match of css.matchAll(hexColour)) {
    // A selector runs on to "{"; a value ends at ";" or "}".
    const rest = css.slice(match.index + match[0].length);
    const end = rest.search(/[{};]/);
    if (end >= 0 && rest[end] === "{") continue;
    found.push(match[0]);
  }
  return found;
}

/** Every sheet whose raw colours differ from what the baseline allows, as readable lines. */
export function checkRawColours(sheets: readonly StyleSheet[], baseline: ColourBaseline): string[] {
  const problems: string[] = [];
  const paths = new Set(sheets.map((sheet) => sheet.path));
  for (const sheet of sheets) {
    if (sheet.path === tokenSheet) continue;
    const count = rawColours(sheet.text).length;
    const allowed = baseline[sheet.path] ?? 0;
    if (count > allowed) problems.push(`${sheet.path}: ${count} raw colours, ${allowed} allowed — use tokens`);
    else if (count < allowed) problems.push(`${sheet.path}: ${count} raw colours — lower its baseline from ${allowed}`);
  }
  for (const path of Object.keys(baseline)) {
    if (!paths.has(path)) problems.push(`${path}: in the baseline but no such sheet`);
    else if (path === tokenSheet) problems.push(`${path}: the token sheet needs no baseline`);
  }
  return problems;
}
