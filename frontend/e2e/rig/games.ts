// The games rig, from the test's side. A game's browser test:
//
//   const game = await openGameRig("trafficRacer", {
//     head: [{ atMs: 0, yaw: 0 }, { atMs: 2000, yaw: 20 }],
//   });
//   await game.page.getByRole("button", { name: "开始" }).click();
//   await game.play(3000);                      // game time, manual frames
//   expect(isBlank(await game.picture())).toBe(false);
//   await game.close();
//
// The screen is mounted from its programme's `load` with the props the shell
// gives it, inside the frame driver's timing provider; the head (and chest)
// follow the scripts. The page is the rig page (e2e/rig/page), built with
// the generated media as its public folder.
import type { Page } from "playwright-core";
import { openRig, type RigSession } from "./browser";
import { buildRig } from "./build";
import type { MotionScript } from "./page/motion";
import type { Completion, MountOptions } from "./page/games";
import type { PilotStatus } from "./page/flightPilot";
import { decodeScreenshot, type Picture } from "./pixels";

export type { MotionScript, Completion, PilotStatus };

export interface GameRig {
  page: Page;
  errors: string[];
  /** Advances game time by `ms` in frames `stepMs` apart (manual timing only). */
  play(ms: number, stepMs?: number): Promise<number>;
  /** From now on the head and chest scripts read `ms` at this moment. */
  scriptTimeFrom(ms: number): Promise<void>;
  /** With `pilot: "flight"`: frames `stepMs` apart until `gates` gates are passed, play stops, or `maxMs` have gone by. */
  flyUntilGate(gates: number, maxMs: number, stepMs?: number): Promise<PilotStatus>;
  picture(): Promise<Picture>;
  completions(): Promise<Completion[]>;
  /** Browser timing only: the frame intervals since the last call, ms. */
  frameIntervals(): Promise<number[]>;
  close(): Promise<void>;
  session: RigSession;
}

type Rig = Record<string, (...args: unknown[]) => unknown>;
const callRig = (page: Page, name: string, ...args: unknown[]) =>
  page.evaluate(([n, a]) => (window as unknown as { velmoraRig: Rig }).velmoraRig[n as string]!(...(a as unknown[])), [name, args] as const);

export async function openGameRig(
  screen: string,
  options: MountOptions & { viewport?: { width: number; height: number }; beforeMount?: (page: Page) => Promise<void> } = {},
): Promise<GameRig> {
  const { viewport, beforeMount, ...mount } = options;
  const session = await openRig(await buildRig(), viewport ?? { width: 1280, height: 800 });
  const { page } = session;
  await beforeMount?.(page);
  await callRig(page, "mountGame", screen, mount);
  return {
    page,
    errors: session.errors,
    session,
    play: (ms, stepMs) => callRig(page, "play", ms, stepMs) as Promise<number>,
    scriptTimeFrom: (ms) => callRig(page, "scriptTimeFrom", ms) as Promise<void>,
    flyUntilGate: (gates, maxMs, stepMs) => callRig(page, "flyUntilGate", gates, maxMs, stepMs) as Promise<PilotStatus>,
    picture: async () => decodeScreenshot(await page.screenshot()),
    completions: () => callRig(page, "completions") as Promise<Completion[]>,
    frameIntervals: () => callRig(page, "takeFrameIntervals") as Promise<number[]>,
    async close() {
      await callRig(page, "unmountGame").catch(() => {});
      await session.close();
    },
  };
}
