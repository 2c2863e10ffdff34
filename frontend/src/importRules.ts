// The import rules of the frontend, checked over the source tree by
// `importRules.test.ts`.
//
// Layers, lowest first: math (plain numbers, below everything), native, the
// frame loop, input, frame, data, programs, scoring, tasks, results /
// records / report, games, shell. A module imports its own layer or lower
// ones. Type-only imports carry no code and may name any layer's types,
// except that they follow the game rules below. Dynamic `import()` is how the
// programme registry reaches the screens above it; only `programs/` and
// `shell/` use it upwards. The frame loop is two modules of `frame/`
// (`frameDriver`, `frameScheduler`: frame time and sources, the ordered loop
// and the driver) placed below `input/`, whose display loops run on it.
// Tests and benchmarks may import any layer, and so may the test tooling at
// the top of `src/`. Every top-level folder and file is in the table or the
// tooling list: one that is in neither fails, so that a new
// folder is placed before it is used.
//
// No module takes part in an import cycle. Cycles are counted over the
// imports that load code when a module loads: type-only imports and dynamic
// `import()` do not.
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
  ["frame loop"],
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

/** Top-level modules of the test tooling (with their tests and data): outside the layers, like the tests. */
export const tooling: readonly string[] = ["importRules", "styleRules", "testSetup"];

const isTooling = (path: string) =>
  !path.includes("/") && tooling.includes(path.replace(/(\.(test|bench|baseline))?(\.tsx?|\.json)?$/, ""));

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
  /** The target below `src/` ("" for a package or a file outside `src/`). */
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

/** The path below `src/` that a relative specifier names ("" for a package or a file outside `src/`). */
export function resolve(from: string, specifier: string): string {
  if (!specifier.startsWith(".")) return "";
  const parts = from.split("/").slice(0, -1);
  for (const piece of specifier.split("?")[0]!.split("/")) {
    if (piece === "" || piece === ".") continue;
    if (piece !== "..") parts.push(piece);
    else if (parts.pop() === undefined) return "";
  }
  return parts.join("/");
}

/** Modules placed in a layer of their own rather than their folder's. */
export const placedModules: Readonly<Record<string, string>> = Object.freeze({
  "frame/frameDriver": "frame loop",
  "frame/frameScheduler": "frame loop",
});

export function layerOf(path: string): number {
  const top = placedModules[path.replace(/\.tsx?$/, "")] ?? path.split("/")[0]!;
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
const isTestFile = (path: string) => /\.(test|bench)\.tsx?$/.test(path) || isTooling(path);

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

/** The source file that a target below `src/` names, as the bundler resolves it; null outside the files. */
export function moduleFile(target: string, paths: ReadonlySet<string>): string | null {
  for (const candidate of [target, `${target}.ts`, `${target}.tsx`, `${target}/index.ts`, `${target}/index.tsx`]) {
    if (paths.has(candidate)) return candidate;
  }
  return null;
}

/** Every import cycle among the files, each as its modules in import order, starting at the first by path. */
export function importCycles(files: readonly SourceFile[]): string[][] {
  const paths = new Set(files.map((f) => f.path));
  const next = new Map<string, string[]>();
  for (const file of files) {
    const targets = importsOf(file)
      .filter((edge) => edge.target && !edge.typeOnly && !edge.dynamic)
      .map((edge) => moduleFile(edge.target, paths))
      .filter((target): target is string => target !== null);
    next.set(file.path, [...new Set(targets)].sort());
  }
  // Strongly connected components (Tarjan), iteratively so that deep chains cannot overflow the stack.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const components: string[][] = [];
  for (const root of [...paths].sort()) {
    if (index.has(root)) continue;
    const work: { node: string; edge: number }[] = [{ node: root, edge: 0 }];
    index.set(root, index.size);
    low.set(root, index.get(root)!);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const frame = work[work.length - 1]!;
      const edges = next.get(frame.node)!;
      if (frame.edge < edges.length) {
        const to = edges[frame.edge++]!;
        if (!index.has(to)) {
          index.set(to, index.size);
          low.set(to, index.get(to)!);
          stack.push(to);
          onStack.add(to);
          work.push({ node: to, edge: 0 });
        } else if (onStack.has(to)) {
          low.set(frame.node, Math.min(low.get(frame.node)!, index.get(to)!));
        }
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent) low.set(parent.node, Math.min(low.get(parent.node)!, low.get(frame.node)!));
      if (low.get(frame.node) !== index.get(frame.node)) continue;
      const component: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        component.push(member);
      } while (member !== frame.node);
      if (component.length > 1 || edges.includes(frame.node)) components.push(component);
    }
  }
  return components.map((component) => cycleThrough(component, next));
}

// One cycle through every module of a component is not always a simple path;
// the one reported is the shortest way from the first module back to itself,
// which names a real loop to break.
function cycleThrough(component: readonly string[], next: ReadonlyMap<string, string[]>): string[] {
  const members = new Set(component);
  const start = [...component].sort()[0]!;
  const from = new Map<string, string>();
  const queue = [start];
  for (let i = 0; i < queue.length; i++) {
    const node = queue[i]!;
    for (const to of next.get(node)!) {
      if (!members.has(to)) continue;
      if (to === start) {
        const cycle = [node];
        while (cycle[0] !== start) cycle.unshift(from.get(cycle[0]!)!);
        return cycle;
      }
      if (!from.has(to)) {
        from.set(to, node);
        queue.push(to);
      }
    }
  }
  return [start];
}

/** Every broken rule among the files. */
export function checkImports(files: readonly SourceFile[]): Violation[] {
  const violations: Violation[] = [];
  const unplaced = new Set<string>();
  const place = (path: string, from: string, specifier: string) => {
    const top = path.split("/")[0]!;
    if (layerOf(path) >= 0 || isTooling(path) || unplaced.has(top)) return;
    unplaced.add(top);
    violations.push({ from, specifier, rule: `${top} is in no layer` });
  };
  for (const file of files) {
    place(file.path, file.path, "");
    const own = layerOf(file.path);
    for (const edge of importsOf(file)) {
      const game = gameRule(edge);
      if (game) violations.push({ from: edge.from, specifier: edge.specifier, rule: game });
      if (!edge.target) continue;
      place(edge.target, edge.from, edge.specifier);
      if (edge.typeOnly || isTestFile(file.path)) continue;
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
  for (const cycle of importCycles(files)) {
    violations.push({ from: cycle[0]!, specifier: "", rule: `import cycle ${[...cycle, cycle[0]].join(" → ")}` });
  }
  return violations;
}
