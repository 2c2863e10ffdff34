import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../../native";
import { FakeBridge } from "../../native/fakeBridge";
import { resetUpdateGateForTests, UpdateGate } from "./UpdateGate";
import type { UpdateGateConfig } from "./startupUpdate";

const config: UpdateGateConfig = { server: "https://updates.example", slug: "velmora", enabled: true };

let bridge: FakeBridge;
let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateGateForTests();
  bridge = new FakeBridge();
  setBridgeForTests(bridge);
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
  vi.useRealTimers();
});

const app = () => document.querySelector("[data-testid=app]");

function mount(gateConfig = config) {
  return render(
    <UpdateGate config={gateConfig}>
      <div data-testid="app">应用</div>
    </UpdateGate>,
  );
}

async function flush(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** An install that hands its channel to the test and never answers unless told. */
function installer() {
  const control: { send: (m: unknown) => void; fail: (e: unknown) => void } = { send: () => {}, fail: () => {} };
  bridge.handle("app_update_install", (args, fake) => {
    control.send = (message) => fake.sendChannel(args.onEvent, message);
    return new Promise((_, reject) => (control.fail = reject));
  });
  return control;
}

describe("start-up update gate", () => {
  it.each([
    ["browser mode", null, config],
    ["no server configured", "desktop", { server: "", slug: "velmora", enabled: false }],
  ])("%s: the application starts at once, nothing is asked", async (_, mode, gateConfig) => {
    if (mode === null) setBridgeForTests(null);
    mount(gateConfig as UpdateGateConfig);
    expect(app()).not.toBeNull();
    expect(document.querySelector(".jv-gate-screen")).toBeNull();
    expect(bridge.calls).toEqual([]);
  });

  it("shows the starting card while it checks, then the application when there is no update", async () => {
    let answer: (value: unknown) => void = () => {};
    bridge.handle("app_update_check", () => new Promise((resolve) => (answer = resolve)));
    mount();
    expect(screen.getByText("正在启动…").className).toBe("jv-gate-card jv-gate-loading");
    expect(app()).toBeNull();
    await flush();
    expect(bridge.callsOf("app_update_check")[0].args).toEqual({ server: config.server, slug: "velmora", timeoutMs: 5000 });
    answer(null);
    await flush();
    expect(app()).not.toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });

  it("installs a found update behind the progress card", async () => {
    bridge.handle("app_update_check", () => ({ version: "0.4.0", currentVersion: "0.3.211", notes: null }));
    const install = installer();
    mount();
    await flush();
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.getAttribute("aria-live")).toBe("polite");
    expect(screen.getByRole("heading").textContent).toBe("正在更新到新版本 0.4.0，请稍候…");
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    expect(bar.querySelector("span")!.className).toBe("jv-update-bar-indeterminate");
    expect(document.querySelector(".jv-gate-foot")!.textContent).toBe(
      "正在下载更新…。更新完成后软件会自动重新打开，请不要关闭电脑。本机训练数据不受影响。",
    );

    const cases: [unknown, string][] = [
      [{ event: "started", contentLength: 4194304 }, "0"],
      [{ event: "progress", downloaded: 1048576, contentLength: 4194304 }, "25"],
      [{ event: "progress", downloaded: 4194304, contentLength: 4194304 }, "100"],
      [{ event: "finished" }, "100"],
    ];
    for (const [message, percent] of cases) {
      act(() => install.send(message));
      expect(bar.getAttribute("aria-valuenow")).toBe(percent);
      expect(bar.querySelector("span")!.style.width).toBe(`${percent}%`);
      expect(document.querySelector(".jv-gate-foot")!.textContent).toMatch(new RegExp(`^已下载 ${percent}%。`));
    }
    expect(app()).toBeNull();
    // A remount (strict mode, a re-render of the root) keeps the same card and asks once.
    cleanup();
    mount();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("100");
    expect(bridge.callsOf("app_update_check")).toHaveLength(1);
    expect(bridge.callsOf("app_update_install")).toHaveLength(1);
  });

  it.each([
    ["a failing check", "check"],
    ["a failing install", "install"],
  ])("%s opens the application with a console warning", async (_, step) => {
    if (step === "check") bridge.handle("app_update_check", () => Promise.reject("更新服务器地址必须是 http 或 https"));
    else bridge.handle("app_update_check", () => ({ version: "0.4.0" }));
    const install = installer();
    mount();
    await flush();
    if (step === "install") {
      expect(screen.getByRole("alertdialog")).toBeTruthy();
      install.fail("没有待安装的更新");
      await flush();
    }
    expect(app()).not.toBeNull();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("自动更新未完成，已正常进入：");
    expect(warn.mock.calls[0][1]).toMatchObject({ outcome: step === "check" ? "check-failed" : "install-failed" });
  });

  it("lets the user in when the check does not answer within 5 s", async () => {
    bridge.handle("app_update_check", () => new Promise(() => {}));
    mount();
    await flush(4999);
    expect(app()).toBeNull();
    await flush(1);
    expect(app()).not.toBeNull();
    expect(warn).not.toHaveBeenCalled();
  });

  it("lets the user in when the download stalls for 60 s", async () => {
    bridge.handle("app_update_check", () => ({ version: "0.4.0" }));
    const install = installer();
    mount();
    await flush();
    act(() => install.send({ event: "started", contentLength: 1000 }));
    await flush(59_999);
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await flush(1);
    expect(app()).not.toBeNull();
    expect(warn.mock.calls[0][1]).toMatchObject({ outcome: "install-failed", version: "0.4.0" });
  });
});
