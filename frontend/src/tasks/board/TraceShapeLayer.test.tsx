import { act, cleanup, fireEvent, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TraceShapeLayer } from "./TraceShapeLayer";
import { useElapsedMs } from "./useElapsedMs";

// jsdom has no pointer events; a mouse event with a pointer id carries the coordinates.
class TestPointerEvent extends MouseEvent {
  readonly pointerId: number;
  constructor(type: string, init: PointerEventInit = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 0;
  }
}
if (typeof window.PointerEvent === "undefined") {
  Object.defineProperty(window, "PointerEvent", { value: TestPointerEvent, configurable: true });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("shape layer", () => {
  const rect = { left: 100, top: 50, width: 200, height: 100, right: 300, bottom: 150, x: 100, y: 50, toJSON() {} } as DOMRect;

  function mount(editable: boolean, onChange = vi.fn()) {
    const view = render(
      <div className="zuzu-trace-board" data-testid="board">
        <TraceShapeLayer transform={{ centerX: 50, centerY: 50, scale: 1 }} onChange={onChange} extentX={10} extentY={10} editable={editable}>
          <span className="trace-edit-target" data-testid="shape" />
        </TraceShapeLayer>
      </div>,
    );
    vi.spyOn(view.getByTestId("board"), "getBoundingClientRect").mockReturnValue(rect);
    return { view, onChange };
  }

  it("moves the shape by the drag in board units", () => {
    const { view, onChange } = mount(true);
    // (200, 100) is the board's centre
    fireEvent.pointerDown(view.getByTestId("shape"), { pointerId: 3, clientX: 200, clientY: 100 });
    fireEvent.pointerMove(window, { pointerId: 3, clientX: 220, clientY: 110 });
    expect(onChange).toHaveBeenLastCalledWith({ centerX: 60, centerY: 60, scale: 1 });
    // another pointer does not drag, and the drag ends on pointer up
    fireEvent.pointerMove(window, { pointerId: 4, clientX: 300, clientY: 150 });
    fireEvent.pointerUp(window, { pointerId: 3 });
    fireEvent.pointerMove(window, { pointerId: 3, clientX: 120, clientY: 60 });
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("resizes from the handle and keeps the shape on the board", () => {
    const { view, onChange } = mount(true);
    const handle = view.getByRole("button", { name: "拖动调整图形大小" });
    expect(handle.style.left).toBe("60%");
    expect(handle.style.top).toBe("60%");
    fireEvent.pointerDown(handle, { pointerId: 1, clientX: 220, clientY: 110 });
    // board point (70, 55): twice the extent in x
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 240, clientY: 105 });
    expect(onChange).toHaveBeenLastCalledWith({ centerX: 50, centerY: 50, scale: 1.5 });
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 201, clientY: 100 });
    expect(onChange).toHaveBeenLastCalledWith({ centerX: 50, centerY: 50, scale: 0.35 });
    // a move far off the board is clamped to the 3-unit margin
    fireEvent.pointerCancel(window, { pointerId: 1 });
    fireEvent.pointerDown(view.getByTestId("shape"), { pointerId: 2, clientX: 200, clientY: 100 });
    fireEvent.pointerMove(window, { pointerId: 2, clientX: 0, clientY: 400 });
    expect(onChange).toHaveBeenLastCalledWith({ centerX: 13, centerY: 87, scale: 1 });
  });

  it("does nothing when not editable or when pressed outside the board", () => {
    const fixed = mount(false);
    expect(fixed.view.queryByRole("button")).toBeNull();
    fireEvent.pointerDown(fixed.view.getByTestId("shape"), { pointerId: 1, clientX: 200, clientY: 100 });
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 220, clientY: 110 });
    expect(fixed.onChange).not.toHaveBeenCalled();
    cleanup();
    const open = mount(true);
    fireEvent.pointerDown(open.view.getByTestId("shape"), { pointerId: 1, clientX: 50, clientY: 100 });
    fireEvent.pointerMove(window, { pointerId: 1, clientX: 220, clientY: 110 });
    expect(open.onChange).not.toHaveBeenCalled();
  });
});

describe("active time", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "performance", "Date"] });
  });

  it("grows only while active and starts again on a new key", () => {
    const { result, rerender } = renderHook(({ active, key }) => useElapsedMs(active, key), { initialProps: { active: true, key: 0 } });
    act(() => vi.advanceTimersByTime(200));
    expect(result.current).toBe(200);
    rerender({ active: false, key: 0 });
    act(() => vi.advanceTimersByTime(300));
    expect(result.current).toBe(200);
    // the inactive stretch is not added when it becomes active again
    rerender({ active: true, key: 0 });
    act(() => vi.advanceTimersByTime(100));
    expect(result.current).toBe(300);
    rerender({ active: true, key: 1 });
    expect(result.current).toBe(0);
    act(() => vi.advanceTimersByTime(50));
    expect(result.current).toBe(50);
  });

  it("counts to the moment of a pause and from the moment of a resume, between its ticks", () => {
    const { result, rerender } = renderHook(({ active }) => useElapsedMs(active), { initialProps: { active: true } });
    // paused 30 ms after the tick at 200, resumed 10 ms after the tick at 400
    act(() => vi.advanceTimersByTime(230));
    rerender({ active: false });
    act(() => vi.advanceTimersByTime(180));
    rerender({ active: true });
    act(() => vi.advanceTimersByTime(40));
    expect(result.current).toBe(230 + 40);
  });
});
