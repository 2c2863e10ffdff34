// The rules of the style sheets, checked over the source tree by
// `styleRules.test.ts`.
//
// Colours are design tokens. Raw hex colours live in `styles/tokens.css`;
// every other sheet may keep at most the number the committed baseline
// (`styleRules.baseline.json`) grants it, and the baseline only shrinks: a
// sheet with fewer colours than granted must have its entry lowered (or
// removed at zero), so that colours taken out cannot grow back.
//
// A component brings its own styles. The bundle loads a sheet with the chunk
// of the modules that import it: the start-up chunk, or a screen's chunk when
// the shell first opens that screen. A rule that styles a component shared by
// several screens must therefore be in a sheet that every chunk using the
// component loads; in a sheet of one screen only, the component looks right
// only after that screen was opened once. The check reads the class names
// each module writes (every hyphenated word of its strings, and every word of
// its `className` and `classList` expressions) and reports, per chunk, the
// rules of sheets the chunk does not load whose classes its modules all use.
import ts from "typescript";
import { importsOf, moduleFile, type SourceFile } from "./importRules";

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

/** The classes of each selector of a sheet, one entry per comma-separated selector. */
export function selectorClasses(text: string): { selector: string; classes: string[] }[] {
  const css = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const out: { selector: string; classes: string[] }[] = [];
  for (const match of css.matchAll(/([^{};]+)\{/g)) {
    const prelude = match[1]!.trim();
    if (prelude.startsWith("@") || /^(from|to|[\d.]+%)(\s*,|$)/.test(prelude)) continue;
    for (const part of prelude.split(",")) {
      const selector = part.trim();
      // A class named inside :not() is one the element lacks.
      const classes = [...selector.replace(/:not\([^)]*\)/g, "").matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]!);
      if (classes.length > 0) out.push({ selector, classes });
    }
  }
  return out;
}

const classContext = (node: ts.Node): boolean =>
  (ts.isJsxAttribute(node) && node.name.getText() === "className") ||
  (ts.isPropertyAssignment(node) && node.name.getText() === "className") ||
  (ts.isBinaryExpression(node) && /\bclassName$/.test(node.left.getText())) ||
  (ts.isCallExpression(node) && /\.classList\.(add|remove|toggle|replace)$/.test(node.expression.getText()));

/** The class names a module may put on its elements. */
export function classNamesOf(file: SourceFile): Set<string> {
  const source = ts.createSourceFile(file.path, file.text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const names = new Set<string>();
  const visit = (node: ts.Node, inClass: boolean) => {
    const here = inClass || classContext(node);
    if (ts.isStringLiteralLike(node) || ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) {
      for (const word of node.text.split(/\s+/)) {
        if (/^[a-z][a-z0-9]*(-[a-z0-9]+)+$/.test(word) || (here && /^[_a-zA-Z][\w-]*$/.test(word))) names.add(word);
      }
    }
    ts.forEachChild(node, (child) => visit(child, here));
  };
  visit(source, false);
  return names;
}

const isCode = (path: string) => /\.(ts|tsx)$/.test(path) && !/\.(test|bench)\.tsx?$|\.d\.ts$|(^|\/)testing\.tsx?$/.test(path);

/**
 * The rules that style a chunk's elements from a sheet the chunk does not
 * load, as readable lines. `entry` is the start-up module; every dynamic
 * `import()` target starts a chunk of its own, and the start-up chunk's
 * sheets count as loaded for every chunk.
 */
export function foreignStyleRules(sources: readonly SourceFile[], sheets: readonly StyleSheet[], entry = "main.tsx"): string[] {
  const code = sources.filter((file) => isCode(file.path));
  const paths = new Set([...code.map((file) => file.path), ...sheets.map((sheet) => sheet.path)]);
  const loads = new Map<string, string[]>();
  const roots = new Set<string>([entry]);
  for (const file of code) {
    const deps: string[] = [];
    for (const edge of importsOf(file)) {
      if (edge.typeOnly || !edge.target) continue;
      const target = moduleFile(edge.target, paths);
      if (!target) continue;
      if (edge.dynamic) roots.add(target);
      else deps.push(target);
    }
    loads.set(file.path, deps);
  }
  const closure = (root: string) => {
    const seen = new Set<string>();
    const stack = [root];
    while (stack.length > 0) {
      const path = stack.pop()!;
      if (seen.has(path)) continue;
      seen.add(path);
      stack.push(...(loads.get(path) ?? []));
    }
    return seen;
  };
  const classes = new Map(code.map((file) => [file.path, classNamesOf(file)]));
  const rules = sheets.map((sheet) => ({ path: sheet.path, selectors: selectorClasses(sheet.text) }));
  const startUp = [...closure(entry)].filter((path) => path.endsWith(".css"));
  const problems: string[] = [];
  for (const root of [...roots].sort()) {
    const chunk = closure(root);
    const loaded = new Set([...startUp, ...[...chunk].filter((path) => path.endsWith(".css"))]);
    const used = new Set<string>();
    for (const path of chunk) for (const name of classes.get(path) ?? []) used.add(name);
    for (const sheet of rules) {
      if (loaded.has(sheet.path)) continue;
      for (const { selector, classes: needed } of sheet.selectors) {
        if (needed.every((name) => used.has(name))) problems.push(`${root}: "${selector}" of ${sheet.path}, which this chunk does not load`);
      }
    }
  }
  return problems;
}
