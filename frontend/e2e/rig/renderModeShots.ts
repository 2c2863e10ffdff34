// Each 3D game at the same seeded moment drawn twice, once with the full
// picture forced ("hardware") and once with the light mode forced
// ("software"), in headless chromium with software WebGL. Writes both
// pictures and prints how far apart they are, cell by cell, so that a person
// can check that the light mode shows the same objects, lights and layout.
// Run by `make bench`; by hand:
//
//   node --import tsx e2e/rig/renderModeShots.ts [screen ...] [--out dir]
//
// The pictures go to build/render-modes/<screen>-<mode>.png (and
// <screen>-pair.png, the two side by side) unless --out names a folder.
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Locator } from "playwright-core";
import { PNG } from "pngjs";
import { openGameRig, type GameRig, type MotionScript } from "./games";
import { decodeScreenshot, type Picture } from "./pixels";

type Mode = "hardware" | "software";

interface ShotGame {
  screen: string;
  /** From the mounted screen to its first frame of play (the head script starts there). */
  start(game: GameRig): Promise<void>;
  /** Game time from the start to the picture, and the frame step. */
  playMs: number;
  stepMs: number;
  /** Mount options of its own (the valley's ground grid). */
  mount?: { worldSurfaceCells?: number };
  /** Drawn only when named: the valley's full picture takes over ten minutes a frame in chromium's rasteriser, even on a coarser grid. */
  onlyWhenNamed?: boolean;
}

const viewport = { width: 800, height: 500 };
const limitMs = 600_000;

/** Steps game time 100 ms at a time until `target` shows (the scenes prepare between frames). */
async function stepUntil(game: GameRig, target: Locator): Promise<void> {
  const until = Date.now() + limitMs;
  while (!(await target.first().isVisible())) {
    if (Date.now() > until) throw new Error(`waited ${limitMs / 1000} s for ${target.toString()}`);
    await game.play(100, 100);
  }
}

const enabled = (game: GameRig, name: string | RegExp) => game.page.locator("button:not([disabled])", { hasText: name });

const shotGames: ShotGame[] = [
  {
    screen: "depthRolling",
    async start(game) {
      await game.page.getByRole("button", { name: /自由模式/ }).click();
      await stepUntil(game, enabled(game, "开始第 1 关"));
      await enabled(game, "开始第 1 关").first().click();
      await stepUntil(game, game.page.locator(".depth-rolling-game.is-rendering"));
    },
    playMs: 3000,
    stepMs: 50,
  },
  {
    screen: "trafficRacer",
    async start(game) {
      await stepUntil(game, enabled(game, /进入游戏/));
      await enabled(game, /进入游戏/).first().click();
      await stepUntil(game, game.page.locator(".traffic-racer-game.is-playing.is-rendering"));
    },
    playMs: 6000,
    stepMs: 50,
  },
  {
    screen: "alpineSki",
    async start(game) {
      await stepUntil(game, game.page.locator(".alpine-ski-page .ski-status.is-ready"));
      await game.page.getByRole("button", { name: "开始滑雪" }).click();
      await stepUntil(game, game.page.locator(".alpine-ski-page.is-playing"));
    },
    playMs: 3000,
    stepMs: 50,
  },
  {
    screen: "rollerCoaster",
    async start(game) {
      await stepUntil(game, game.page.locator(".roller-coaster-enter:not([disabled])"));
      await game.page.getByRole("button", { name: /探险寻宝/ }).click();
      await stepUntil(game, enabled(game, "开始寻宝"));
      await enabled(game, "开始寻宝").first().click();
      await stepUntil(game, game.page.locator(".roller-coaster-game.is-playing.is-rendering"));
    },
    playMs: 4000,
    stepMs: 50,
  },
  {
    screen: "valleyFlight",
    async start(game) {
      await stepUntil(game, enabled(game, "开始飞行"));
      await enabled(game, "开始飞行").first().click();
      // the world is built, then the countdown runs
      await stepUntil(game, game.page.locator(".valley-flight-countdown"));
      await stepUntil(game, game.page.getByText("比赛开始"));
    },
    playMs: 3000,
    stepMs: 100,
    mount: { worldSurfaceCells: 160 },
    onlyWhenNamed: true,
  },
  {
    screen: "airCombat",
    async start(game) {
      await game.page.getByRole("button", { name: "进入战场" }).click();
    },
    playMs: 1500,
    stepMs: 50,
  },
];

const head: MotionScript = [
  { atMs: 0, yaw: 0, pitch: 0 },
  { atMs: 1500, yaw: 12, pitch: -6 },
  { atMs: 3000, yaw: -10, pitch: 4 },
  { atMs: 6000, yaw: 6, pitch: 0 },
];

/** One picture of a game in one mode: Math.random seeded, the mode forced before the screen mounts. */
async function shoot(entry: ShotGame, mode: Mode): Promise<Picture> {
  const game = await openGameRig(entry.screen, {
    ...entry.mount,
    head,
    chest: head,
    viewport,
    beforeMount: (page) =>
      page.evaluate((forced) => {
        const w = window as unknown as { __velmoraRenderMode: string };
        w.__velmoraRenderMode = forced;
        let state = 0x9e3779b9;
        Math.random = () => {
          state = (state + 0x6d2b79f5) | 0;
          let t = Math.imul(state ^ (state >>> 15), 1 | state);
          t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
          return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
      }, mode),
  });
  try {
    await entry.start(game);
    await game.scriptTimeFrom(0);
    await game.play(entry.playMs, entry.stepMs);
    if (game.errors.length) throw new Error(`page errors: ${game.errors.join("; ")}`);
    // the full picture of a large world can take minutes a frame on a CPU rasteriser
    return decodeScreenshot(await game.page.screenshot({ timeout: limitMs }));
  } finally {
    await game.close();
  }
}

/** Mean colour of each cell of a `cols` × `rows` grid. */
function cells(p: Picture, cols: number, rows: number): Float64Array {
  const out = new Float64Array(cols * rows * 3);
  const counts = new Float64Array(cols * rows);
  for (let y = 0; y < p.height; y++) {
    const row = Math.min(rows - 1, Math.floor((y * rows) / p.height));
    for (let x = 0; x < p.width; x++) {
      const cell = row * cols + Math.min(cols - 1, Math.floor((x * cols) / p.width));
      const at = 4 * (y * p.width + x);
      out[3 * cell] += p.data[at]!;
      out[3 * cell + 1] += p.data[at + 1]!;
      out[3 * cell + 2] += p.data[at + 2]!;
      counts[cell]! += 1;
    }
  }
  for (let c = 0; c < counts.length; c++) for (let k = 0; k < 3; k++) out[3 * c + k]! /= Math.max(1, counts[c]!);
  return out;
}

/** How far two pictures of one size are apart over a 32 × 20 grid: mean colour difference (0–255) and the share of cells over 40. */
function cellDifference(a: Picture, b: Picture): { mean: number; farShare: number } {
  const cols = 32;
  const rows = 20;
  const ca = cells(a, cols, rows);
  const cb = cells(b, cols, rows);
  let sum = 0;
  let far = 0;
  for (let c = 0; c < cols * rows; c++) {
    const d = (Math.abs(ca[3 * c]! - cb[3 * c]!) + Math.abs(ca[3 * c + 1]! - cb[3 * c + 1]!) + Math.abs(ca[3 * c + 2]! - cb[3 * c + 2]!)) / 3;
    sum += d;
    if (d > 40) far++;
  }
  return { mean: sum / (cols * rows), farShare: far / (cols * rows) };
}

function writePng(path: string, p: Picture): void {
  const png = new PNG({ width: p.width, height: p.height });
  png.data = Buffer.from(p.data);
  writeFileSync(path, PNG.sync.write(png));
}

/** The two pictures side by side (full picture left, light mode right). */
function sideBySide(a: Picture, b: Picture): Picture {
  const width = a.width + b.width;
  const height = Math.max(a.height, b.height);
  const data = new Uint8Array(width * height * 4);
  for (const [p, left] of [[a, 0], [b, a.width]] as const)
    for (let y = 0; y < p.height; y++) data.set(p.data.subarray(4 * y * p.width, 4 * (y + 1) * p.width), 4 * (y * width + left));
  return { width, height, data };
}

async function main(): Promise<void> {
  const args = process.argv.slice(2);
  const at = args.indexOf("--out");
  const out = resolve(at >= 0 ? args[at + 1]! : join(import.meta.dirname, "..", "..", "..", "build", "render-modes"));
  const named = args.filter((a, i) => !a.startsWith("--") && (at < 0 || i !== at + 1));
  const chosen = named.length ? shotGames.filter((g) => named.includes(g.screen)) : shotGames.filter((g) => !g.onlyWhenNamed);
  mkdirSync(out, { recursive: true });
  for (const entry of chosen) {
    try {
      const full = await shoot(entry, "hardware");
      const light = await shoot(entry, "software");
      writePng(join(out, `${entry.screen}-hardware.png`), full);
      writePng(join(out, `${entry.screen}-software.png`), light);
      writePng(join(out, `${entry.screen}-pair.png`), sideBySide(full, light));
      const { mean, farShare } = cellDifference(full, light);
      console.log(
        `${entry.screen}: full picture / light mode after ${entry.playMs / 1000} s of play: mean cell difference ${mean.toFixed(1)} of 255, ${(farShare * 100).toFixed(0)}% of cells over 40 (${join(out, `${entry.screen}-pair.png`)})`,
      );
    } catch (error) {
      console.log(`${entry.screen}: failed: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
}

await main();
