import { render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setRenderModeOverride } from "../games/three/rasterizer";
import { LightRenderMark, lightRenderClass } from "./lightRender";

describe("LightRenderMark", () => {
  afterEach(() => {
    setRenderModeOverride(null);
    document.documentElement.classList.remove(lightRenderClass);
  });

  it.each([
    ["software", true],
    ["hardware", false],
  ] as const)("marks the document while a game screen is up (%s: %s) and clears it after", (mode, marked) => {
    setRenderModeOverride(mode);
    const view = render(<LightRenderMark />);
    expect(document.documentElement.classList.contains(lightRenderClass)).toBe(marked);
    view.unmount();
    expect(document.documentElement.classList.contains(lightRenderClass)).toBe(false);
  });
});
