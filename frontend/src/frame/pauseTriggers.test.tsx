import { renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { attachPauseTriggers, usePauseTriggers, type PauseTrigger, type PauseTriggerTable } from "./pauseTriggers";

let hidden = false;
Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });

const fire: Record<PauseTrigger, () => void> = {
  hidden: () => {
    hidden = true;
    document.dispatchEvent(new Event("visibilitychange"));
  },
  blur: () => window.dispatchEvent(new Event("blur")),
  escape: () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })),
};

afterEach(() => {
  hidden = false;
});

describe("attachPauseTriggers", () => {
  const table: PauseTriggerTable = { hidden: "离开画面", blur: "失去焦点", escape: "已暂停" };

  it.each(Object.keys(fire) as PauseTrigger[])("%s calls the handler with its own text", (trigger) => {
    const handler = vi.fn();
    const detach = attachPauseTriggers(table, handler);
    fire[trigger]();
    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler.mock.calls[0]!.slice(0, 2)).toEqual([trigger, table[trigger]]);
    detach();
    fire[trigger]();
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("listens only to the triggers in the table, and to no other key or a page turning visible", () => {
    const handler = vi.fn();
    const detach = attachPauseTriggers({ escape: "已暂停" }, handler);
    fire.blur();
    fire.hidden();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "p" }));
    expect(handler).not.toHaveBeenCalled();
    detach();

    hidden = false;
    const onHidden = vi.fn();
    const stop = attachPauseTriggers({ hidden: "离开画面" }, onHidden);
    document.dispatchEvent(new Event("visibilitychange")); // still visible
    expect(onHidden).not.toHaveBeenCalled();
    stop();
  });

  it("hands Escape's key event to the handler and leaves the events the screen refuses", () => {
    const handler = vi.fn();
    const detach = attachPauseTriggers({ escape: "已暂停" }, handler, { acceptEscape: (event) => !event.repeat });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", repeat: true }));
    expect(handler).not.toHaveBeenCalled();
    fire.escape();
    expect(handler.mock.calls[0]![2]).toBeInstanceOf(KeyboardEvent);
    detach();
  });
});

describe("usePauseTriggers", () => {
  it("listens while enabled, with the latest handler, and stops when unmounted", () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = renderHook(({ on, handler }) => usePauseTriggers({ blur: "失去焦点" }, handler, on), {
      initialProps: { on: false, handler: first },
    });
    fire.blur();
    expect(first).not.toHaveBeenCalled();
    view.rerender({ on: true, handler: first });
    view.rerender({ on: true, handler: second });
    fire.blur();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("blur", "失去焦点", undefined);
    view.unmount();
    fire.blur();
    expect(second).toHaveBeenCalledTimes(1);
  });
});
