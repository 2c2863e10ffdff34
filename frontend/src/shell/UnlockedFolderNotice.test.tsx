import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ShellLayout } from "./ShellLayout";

const page = globalThis as { __velmoraUnlocked?: unknown };

afterEach(() => {
  cleanup();
  delete page.__velmoraUnlocked;
});

function layout() {
  return render(
    <ShellLayout screen="home" participantName="甲" inputMode="simulation" status={{ connected: false }} banner={null} open={() => {}}>
      <p>页面</p>
    </ShellLayout>,
  );
}

describe("the unlocked data folder's notice", () => {
  const note = "数据文件夹所在的文件系统不支持文件锁（No locks available (os error 37)），无法阻止第二个程序同时使用它";
  it.each<[string, unknown, boolean]>([
    ["the host's reason", note, true],
    ["no reason (the folder is locked)", undefined, false],
    ["an empty reason", "", false],
    ["something that is not text", 37, false],
  ])("%s", (_, value, shown) => {
    if (value !== undefined) page.__velmoraUnlocked = value;
    layout();
    const notice = screen.queryByText("数据文件夹未加锁");
    expect(notice !== null).toBe(shown);
    if (shown) expect(notice!.closest("[role=status]")!.textContent).toContain(note);
    expect(screen.getByText("页面")).toBeTruthy();
  });
});
