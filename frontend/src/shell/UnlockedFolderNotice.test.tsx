import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { normalizeTrainingData } from "../data/model";
import { OnboardingScreen } from "./OnboardingScreen";
import { ShellLayout } from "./ShellLayout";

const page = globalThis as { __velmoraUnlocked?: unknown };

afterEach(() => {
  cleanup();
  delete page.__velmoraUnlocked;
});

// Above every page, and on the first start's screen.
const places: [string, () => void][] = [
  [
    "the pages",
    () =>
      render(
        <ShellLayout screen="home" participantName="甲" inputMode="simulation" status={{ connected: false }} banner={null} open={() => {}}>
          <p>页面</p>
        </ShellLayout>,
      ),
  ],
  ["the first start", () => render(<OnboardingScreen data={normalizeTrainingData({})} complete={() => {}} storageMessage="" />)],
];

describe("the unlocked data folder's notice", () => {
  const note = "数据文件夹所在的文件系统不支持文件锁（No locks available (os error 37)），无法阻止第二个程序同时使用它";
  const cases: [string, unknown, boolean][] = [
    ["the host's reason", note, true],
    ["no reason (the folder is locked)", undefined, false],
    ["an empty reason", "", false],
    ["something that is not text", 37, false],
  ];
  it.each(places.flatMap(([place, show]) => cases.map(([name, value, shown]) => [place, name, value, shown, show] as const)))(
    "%s: %s",
    (_place, _name, value, shown, show) => {
      if (value !== undefined) page.__velmoraUnlocked = value;
      show();
      const notice = screen.queryByText((_, element) => element?.getAttribute("role") === "status" && element.textContent!.includes("数据文件夹未加锁"));
      expect(notice !== null).toBe(shown);
      if (shown) expect(notice!.textContent).toContain(note);
    },
  );
});
