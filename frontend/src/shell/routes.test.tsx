import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { GameScreenProps } from "../frame/types";
import { GameSuspense } from "./GameSuspense";
import { buildGameComponents, findModuleLoader } from "./routes";

afterEach(cleanup);

const props = {} as GameScreenProps;

describe("game modules", () => {
  it("finds a module by its file name only", () => {
    const loaders = { "../games/arcade/ZuzuArcadeGames.tsx": async () => ({}), "../games/x/NotZuzuGames.tsx": async () => ({}) };
    expect(findModuleLoader(loaders, "ZuzuArcadeGames")).toBe(loaders["../games/arcade/ZuzuArcadeGames.tsx"]);
    expect(findModuleLoader(loaders, "ZuzuGames")).toBeUndefined();
  });

  it("fetches a shared module once, on first use, behind the loading card", async () => {
    let resolve!: (module: Record<string, unknown>) => void;
    const load = vi.fn(() => new Promise<Record<string, unknown>>((done) => (resolve = done)));
    const games = buildGameComponents({ "../games/arcade/ZuzuGames.tsx": load });
    expect(Object.keys(games).sort()).toEqual(["bird", "paddle"]);
    expect(load).not.toHaveBeenCalled();

    const Bird = games.bird!;
    render(
      <GameSuspense>
        <Bird {...props} />
      </GameSuspense>,
    );
    expect(screen.getByRole("status").textContent).toBe("正在载入训练项目…");
    resolve({ BirdCanyonGame: () => <p>鸟</p>, PaddleBallGame: () => <p>板</p> });
    expect(await screen.findByText("鸟")).toBeTruthy();
    cleanup();

    const Paddle = games.paddle!;
    render(
      <GameSuspense>
        <Paddle {...props} />
      </GameSuspense>,
    );
    expect(await screen.findByText("板")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("shows a failed load with the way home", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const games = buildGameComponents({ "../games/ski/AlpineSkiGame.tsx": async () => ({ notDefault: 1 }) });
    const Ski = games.alpineSki!;
    const back = vi.fn();
    render(
      <GameSuspense back={back}>
        <Ski {...props} />
      </GameSuspense>,
    );
    expect((await screen.findByRole("alert")).textContent).toContain("训练项目载入失败");
    screen.getByRole("button", { name: "返回首页" }).click();
    expect(back).toHaveBeenCalledOnce();
  });
});
