import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AnyProgram, BaseScreenProps } from "../programs";
import { programByScreen } from "../programs";
import { GameSuspense } from "./GameSuspense";
import { programScreen, screenOverrides } from "./routes";

afterEach(cleanup);

const props = {} as BaseScreenProps;

function program(load?: AnyProgram["load"]): AnyProgram {
  return { ...programByScreen("bird")!, screen: "fixture", load };
}

describe("programme screens", () => {
  it("fetches a screen once, on first use, behind the loading card", async () => {
    let resolve!: (module: { default: () => React.ReactNode }) => void;
    const load = vi.fn(() => new Promise<{ default: () => React.ReactNode }>((done) => (resolve = done)));
    const fixture = program(load);
    const Screen = programScreen(fixture)!;
    expect(load).not.toHaveBeenCalled();
    render(
      <GameSuspense>
        <Screen {...props} />
      </GameSuspense>,
    );
    expect(screen.getByRole("status").textContent).toBe("正在载入训练项目…");
    resolve({ default: () => <p>鸟</p> });
    expect(await screen.findByText("鸟")).toBeTruthy();
    cleanup();

    const Again = programScreen(fixture)!;
    expect(Again).toBe(Screen);
    render(
      <GameSuspense>
        <Again {...props} />
      </GameSuspense>,
    );
    expect(await screen.findByText("鸟")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("has no screen for a programme not in this build, and prefers a test stand-in", () => {
    expect(programScreen(program())).toBeNull();
    const StandIn = () => null;
    screenOverrides.fixture = StandIn;
    try {
      expect(programScreen(program())).toBe(StandIn);
    } finally {
      delete screenOverrides.fixture;
    }
  });

  it("shows a failed load with the way home", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Screen = programScreen(program(async () => ({}) as never))!;
    const back = vi.fn();
    render(
      <GameSuspense back={back}>
        <Screen {...props} />
      </GameSuspense>,
    );
    expect((await screen.findByRole("alert")).textContent).toContain("训练项目载入失败");
    screen.getByRole("button", { name: "返回首页" }).click();
    expect(back).toHaveBeenCalledOnce();
  });
});
