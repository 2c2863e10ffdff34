// A new programme needs one folder and one registry entry: this test adds
// one (src/programs/testing/sampleGame) for its own length and plays it
// through the shell, the frame driver, scoring, the result screen and the
// records.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createParticipant, normalizeTrainingData, storageKeys } from "../data/model";
import { QuotaStorage } from "../data/testing/fakes";
import { FrameTimingProvider } from "../frame/frameDriver";
import { createManualFrames } from "../frame/testing";
import { setBridgeForTests } from "../native";
import { defineGame, programs } from "../programs";
import { registerProgram } from "../programs/testing";
import { scoreSession } from "../scoring/scoreModel";
import { App } from "./App";

const sample = defineGame({
  screen: "sample",
  game: "sampleGame",
  icon: "sample",
  label: "样例训练",
  catalogRank: 21,
  homeRank: 21,
  load: () => import("../programs/testing/sampleGame/SampleGame").then((m) => ({ default: m.SampleGame })),
  summaryBlock: "sampleGame",
  score: { rank: 0, precision: (block) => ({ error: Number(block.holdErrorDegrees), tolerance: 12 }) },
  details: { rank: 0, rows: (block) => [["保持次数", `${String(block.holds)} 次`]] },
  resultFigures: (block) => [["保持误差", `${String(block.holdErrorDegrees)}°`]],
});

let undo: () => void = () => {};

beforeEach(() => {
  const ls = new QuotaStorage();
  vi.stubGlobal("localStorage", ls);
  vi.stubGlobal("scrollTo", () => {});
  setBridgeForTests(null);
  const anna = { ...createParticipant("安娜", ""), id: "p1" };
  ls.setItem(storageKeys.mirror, JSON.stringify(normalizeTrainingData({ participants: [anna] })));
  undo = registerProgram(sample);
});

afterEach(() => {
  undo();
  cleanup();
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

describe("a programme registered in one entry", () => {
  it("opens from the home grid, runs on the frame driver and is scored and shown by its own rules", async () => {
    const manual = createManualFrames();
    render(
      <FrameTimingProvider timing={manual.timing}>
        <App />
      </FrameTimingProvider>,
    );
    fireEvent.click(await screen.findByRole("button", { name: /样例训练/ }));
    fireEvent.click(await screen.findByRole("button", { name: "开始" }));

    // Frames 100 ms apart, capped at 50 ms each: one second of game time
    // is reached on the 21st frame (the first steps by 0).
    act(() => manual.run(20, 100));
    expect(screen.getByTestId("sample-seconds").textContent).toBe("0.9");
    act(() => manual.run(1, 100));

    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe("样例训练完成");
    const figures = document.querySelector(".result-grid")!;
    expect(within(figures as HTMLElement).getByText("6°").nextSibling?.textContent).toBe("保持误差");
    expect(document.querySelector(".result-game-details")?.textContent).toBe("保持次数3 次");
    await screen.findByText("训练记录已保存");
  });

  it("feeds the score through its block rule, ahead of the product's rules by rank", () => {
    const record = {
      kind: "game",
      game: "sampleGame",
      sampleCount: 0,
      summary: { successes: 1, misses: 3, sampleGame: { holdErrorDegrees: 6 }, targetGuard: { inputStrategy: "dualImu", meanHeadDeviationDegrees: 0 } },
    };
    expect(scoreSession(record).axes.precision).toBe(60);
    undo();
    expect(scoreSession(record).axes.precision).toBe(100);
    expect(programs()).toHaveLength(20);
  });
});
