// The import rules of the frontend, checked over the source tree by
// `importRules.test.ts`.
//
// Layers, lowest first: math (plain numbers, below everything), native,
// input, frame, data, programs, scoring, tasks, results / records / report,
// games, shell. A module imports its own layer or lower ones. Type-only
// imports carry no code and may name any layer's types, except that they
// follow the game rules below. Dynamic `import()` is how the programme
// registry reaches the screens above it; only `programs/` and `shell/` use it
// upwards. Tests and benchmarks may import any layer.
//
// Games: `games/three/` (shared 3D helpers) and `games/world/` (the valley
// world and natural assets) lie below the individual games, three below
// world. Each other folder of `games/` is one game, except `games/arcade/`,
// whose files are the arcade layer and whose sub-folders are one arcade game
// each. A game never imports another game; the one exception is the arcade
// rules module `gameRules`. The 2D games (the arcade games, target guard and
// air combat) never import three.js.
import ts from "typescript";

export const layers: readonly (readonly string[])[] = [
  ["math", "styles"],
  ["native"],
  ["input"],
  ["frame"],
  ["data"],
  ["programs"],
  ["scoring"],
  ["tasks"],
  ["results", "records", "report"],
  ["games"],
  ["shell", "main.tsx"],
];

/** Game folders drawn without three.js. */
export const twoDimensionalGames: readonly string[] = ["arcade", "targetGuard", "airCombat"];

export interface SourceFile {
  /** Path below `src/`, with forward slashes. */
  path: string;
  text: string;
}

export interface ImportEdge {
  from: string;
  specifier: string;
  /** The target below `src/` ("" for a package). */
  target: string;
  typeOnly: boolean;
  dynamic: boolean;
}

export interface Violation {
  from: string;
  specifier: string;
  rule: string;
}

/** Every import, re-export and dynamic `import()` of one file. */
export function importsOf(file: SourceFile): ImportEdge[] {
  const source = ts.createSourceFile(file.path, file.text, ts.ScriptTarget.Latest, false, ts.ScriptKind.TSX);
  const edges: ImportEdge[] = [];
  const add = (specifier: string, typeOnly: boolean, dynamic: boolean) =>
    edges.push({ from: file.path, specifier, target: resolve(file.path, specifier), typeOnly, dynamic });
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause;
      const allTypes =
        !!clause &&
        (clause.isTypeOnly ||
          (!clause.name &&
            !!clause.namedBindings &&
            ts.isNamedImports(clause.namedBindings) &&
            clause.namedBindings.elements.length > 0 &&
            clause.namedBindings.elements.every((e) => e.isTypeOnly)));
      add(node.moduleSpecifier.text, allTypes, false);
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const allTypes =
        node.isTypeOnly ||
        (!!node.exportClause &&
          ts.isNamedExports(node.exportClause) &&
          node.exportClause.elements.length > 0 &&
          node.exportClause.elements.every((e) => e.isTypeOnly));
      add(node.moduleSpecifier.text, allTypes, false);
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteralLike(node.arguments[0]!)
    ) {
      add((node.arguments[0] as ts.StringLiteral).text, false, true);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument) && ts.isStringLiteral(node.argument.literal)) {
      add(node.argument.literal.text, true, false);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return edges;
}

/** The path below `src/` that a relative specifier names ("" for a package). */
export function resolve(from: string, specifier: string): string {
  if (!specifier.startsWith(".")) return "";
  const parts = from.split("/").slice(0, -1);
  for (const piece of specifier.split("?")[0]!.split("/")) {
    if (piece === "" || piece === ".") continue;
    if (piece === "..") parts.pop();
    else parts.push(piece);
  }
  return parts.join("/");
}

export function layerOf(path: string): number {
  const top = path.split("/")[0]!;
  return layers.findIndex((layer) => layer.includes(top));
}

/** The game unit of a path under `games/`, or null. */
export function gameUnitOf(path: string): string | null {
  const parts = path.split("/");
  if (parts[0] !== "games" || parts.length < 3) return parts[0] === "games" && parts.length === 2 ? "" : null;
  if (parts[1] === "arcade" && parts.length >= 4) return `arcade/${parts[2]}`;
  return parts[1]!;
}

// Tests and benchmarks build their fixtures from any layer; the game rules still hold for them.
const isTestFile = (path: string) => /\.(test|bench)\.tsx?$/.test(path);

const isThreePackage = (specifier: string) => specifier === "three" || specifier.startsWith("three/");
const isGameRules = (target: string) => /^games\/arcade\/(.+\/)?gameRules(\.tsx?)?$/.test(target);

function gameRule(edge: ImportEdge): string | null {
  const from = gameUnitOf(edge.from);
  if (from === null) return null;
  const top = from.split("/")[0]!;
  if (isThreePackage(edge.specifier) && twoDimensionalGames.includes(top)) return "a 2D game imports three.js";
  const to = edge.target ? gameUnitOf(edge.target) : null;
  if (to === null || to === from) return null;
  if (to === "three") return null;
  if (to === "world") return from === "three" ? "games/three imports games/world" : null;
  if (isGameRules(edge.target)) return null;
  // The arcade layer and its games use each other; its games never use one another.
  if (to === "arcade" && top === "arcade") return null;
  if (from === "arcade" && to.startsWith("arcade/")) return null;
  return `game ${from || "(games)"} imports game ${to}`;
}

/** Every broken rule among the files. */
export function checkImports(files: readonly SourceFile[]): Violation[] {
  const violations: Violation[] = [];
  for (const file of files) {
    const own = layerOf(file.path);
    for (const edge of importsOf(file)) {
      const game = gameRule(edge);
      if (game) violations.push({ from: edge.from, specifier: edge.specifier, rule: game });
      if (!edge.target || edge.typeOnly || isTestFile(file.path)) continue;
      const target = layerOf(edge.target);
      if (own < 0 || target < 0 || target <= own) continue;
      const top = file.path.split("/")[0];
      if (edge.dynamic && (top === "programs" || top === "shell")) continue;
      violations.push({
        from: edge.from,
        specifier: edge.specifier,
        rule: `${layers[own]!.join("/")} imports the higher layer ${layers[target]!.join("/")}`,
      });
    }
  }
  return violations;
}
