// The programme registry: one descriptor per task and game (`registry.ts`).
// The shell, the catalogue, the sidebar, scoring, the result screens and the
// records all read their programme facts from here; nothing else lists the
// programmes.
//
// Adding or finishing a game
// 1. Put the game in its own folder, `src/games/<game>/` (rules, scene or
//    draw, session hook, screen). A game imports only lower layers (frame,
//    input, data, scoring, programs, math, games/three, games/world) and never
//    another game, except the arcade rules module `gameRules`.
// 2. In `registry.ts`, fill in its descriptor (every programme already has
//    one; a new programme adds one):
//    - `load: () => import("../games/<game>/<Module>").then((m) => ({ default: m.<Screen> }))`
//      — the screen, loaded on demand by the shell only. Without `load` the
//      screen shows the not-built page.
//    - its props: the screen receives `BaseScreenProps` plus what
//      `extraProps` builds from what the shell supplies (`ShellSupplied`);
//      type it as `defineProgram<"<screen>", ChestGameScreenProps>` etc. and
//      give the screen component the same props type. `usesChest: true`
//      also keeps the chest samples it passes to `complete`.
//    - `summaryBlock`: the key of its own block in `summary`; then, as the
//      game's rules ask, `score` (precision source and rank among the blocks),
//      `details` (result and detail rows and their rank), `resultFigures`
//      (key figures of the result screen), `resultHeading` (its title and
//      look), `recordRows` (extra rows of the records detail) and
//      `resultScreen` (an own result screen, lazily
//      imported; it receives `OwnResultProps`, whose `replay(setup)` opens
//      the game again with `initialSetup` set to that setup).
// 3. Run the game's loop with the frame driver (`useFrameDriver(step,
//    { maxStepSeconds, running })` from `frame/`): the pure step runs once per
//    frame with the time step capped at the game's cap. In tests, wrap the
//    mounted screen in `<FrameTimingProvider timing={manual.timing}>` with
//    `const manual = createManualFrames()` from `frame/testing` and move time
//    with `act(() => manual.run(60, 1000 / 60))`.
// The import-rules test (`src/importRules.test.ts`) checks the layering.
import { productPrograms } from "./registry";
import type { BlockDetailRule, BlockScoreRule, ProgramDescriptor } from "./types";

export * from "./types";
export { gameErrorTolerances } from "./summaryBlocks";

/** Any programme's descriptor, whatever its screen's props. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyProgram = ProgramDescriptor<string, any>;

type ProductProgram = (typeof productPrograms)[number];
export type TaskScreenId = Extract<ProductProgram, { kind: "task" }>["screen"];
export type GameScreenId = Extract<ProductProgram, { kind: "game" }>["screen"];

const registered: AnyProgram[] = [...productPrograms];

/** Every programme, in sidebar order. */
export function programs(): readonly AnyProgram[] {
  return registered;
}

/** Adds a programme for the length of one test; returns the undo. */
export function registerProgram(descriptor: AnyProgram): () => void {
  if (registered.some((p) => p.screen === descriptor.screen)) throw new Error(`duplicate programme ${descriptor.screen}`);
  registered.push(descriptor);
  return () => {
    const at = registered.indexOf(descriptor);
    if (at >= 0) registered.splice(at, 1);
  };
}

export const taskScreenIds = productPrograms.filter((p) => p.kind === "task").map((p) => p.screen) as readonly TaskScreenId[];
export const gameScreenIds = productPrograms.filter((p) => p.kind === "game").map((p) => p.screen) as readonly GameScreenId[];

export function programByScreen(screen: string): AnyProgram | undefined {
  return registered.find((p) => p.screen === screen);
}

export function programByGame(game: string | undefined): AnyProgram | undefined {
  return game === undefined ? undefined : registered.find((p) => p.kind === "game" && p.game === game);
}

/** Catalogue titles and positions. */
export const catalogTitleOf = (p: AnyProgram): string => p.catalogTitle ?? p.label;

export interface RankedBlockRule<R> {
  block: string;
  rule: R;
}

function rankedRules<R extends { rank: number }>(pick: (p: AnyProgram) => R | undefined): RankedBlockRule<R>[] {
  const out: RankedBlockRule<R>[] = [];
  for (const p of registered) {
    const rule = pick(p);
    if (rule && p.summaryBlock) out.push({ block: p.summaryBlock, rule });
  }
  return out.sort((a, b) => a.rule.rank - b.rule.rank);
}

/** The summary blocks that feed a game's precision, in the order they are tried. */
export const blockScoreRules = (): RankedBlockRule<BlockScoreRule>[] => rankedRules((p) => p.score);

/** The summary blocks with result rows, in the order they are looked for. */
export const blockDetailRules = (): RankedBlockRule<BlockDetailRule>[] => rankedRules((p) => p.details);
