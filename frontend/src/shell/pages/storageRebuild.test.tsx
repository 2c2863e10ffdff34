// The storage alert's way out of an unreadable store file: rebuild it from
// the copy on screen, behind a confirmation.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createParticipant, normalizeTrainingData, storageKeys } from "../../data/model";
import { installDesktopBridge, QuotaStorage } from "../../data/testing/fakes";
import { setBridgeForTests } from "../../native";
import type { FakeBridge } from "../../native/fakeBridge";
import { App } from "../App";
import { resetUpdateGateForTests } from "./UpdateGate";

const anna = { ...createParticipant("安娜", ""), id: "p1" };
let bridge: FakeBridge;

beforeEach(() => {
  resetUpdateGateForTests();
  const ls = new QuotaStorage();
  ls.setItem(storageKeys.mirror, JSON.stringify(normalizeTrainingData({ participants: [anna] })));
  vi.stubGlobal("localStorage", ls);
  vi.stubGlobal("scrollTo", () => {});
  bridge = installDesktopBridge().bridge;
});

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
  vi.unstubAllGlobals();
});

describe("rebuilding an unreadable store file", () => {
  it("is offered only for a file that could not be read", async () => {
    bridge.storeDisk.set("velmora-data.json", JSON.stringify({ primary: { participants: "broken" } }));
    render(<App />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("主数据文件内容格式异常");
    expect(screen.queryByRole("button", { name: "重建数据文件" })).toBeNull();
  });

  it("writes the shown copy into a new file after confirmation and keeps the old file aside", async () => {
    bridge.storeDisk.set("velmora-data.json", "{not json");
    const confirm = vi.fn(() => false);
    vi.stubGlobal("confirm", confirm);
    render(<App />);
    expect((await screen.findByRole("alert")).textContent).toContain("主数据文件暂时无法读取");

    fireEvent.click(screen.getByRole("button", { name: "重建数据文件" }));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(bridge.storeDisk.get("velmora-data.json")).toBe("{not json");

    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole("button", { name: "重建数据文件" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    const disk = JSON.parse(bridge.storeDisk.get("velmora-data.json")!);
    expect(disk.primary.participants.map((p: { name: string }) => p.name)).toEqual(["安娜"]);
    const aside = [...bridge.storeDisk.entries()].filter(([path]) => path.startsWith("velmora-data.json.unreadable-"));
    expect(aside.map(([, text]) => text)).toEqual(["{not json"]);
  });

  it("shows a failed rebuild in the alert", async () => {
    bridge.storeDisk.set("velmora-data.json", "{not json");
    vi.stubGlobal("confirm", () => true);
    render(<App />);
    await screen.findByRole("alert");
    bridge.failures.storeLoad = "磁盘已满";
    fireEvent.click(screen.getByRole("button", { name: "重建数据文件" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("数据文件重建失败：磁盘已满"));
    expect(bridge.storeDisk.get("velmora-data.json")).toBe("{not json");
  });
});
