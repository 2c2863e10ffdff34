import { afterEach, describe, expect, it, vi } from "vitest";
import { imageAtMost, lightModeTextureSide } from "./valleyWorld";

describe("imageAtMost (the light mode's world textures)", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [2048, 2048, 1024, 1024],
    [4096, 1024, 1024, 256],
    [1024, 2048, 512, 1024],
  ])("draws %i × %i down to %i × %i", (width, height, w, h) => {
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ drawImage } as unknown as CanvasRenderingContext2D);
    const image = { width, height };
    const out = imageAtMost(image, lightModeTextureSide) as HTMLCanvasElement;
    expect([out.width, out.height]).toEqual([w, h]);
    expect(drawImage).toHaveBeenCalledWith(image, 0, 0, w, h);
  });

  it.each([
    [1024, 1024],
    [512, 300],
  ])("keeps a %i × %i image as it is", (width, height) => {
    const image = { width, height };
    expect(imageAtMost(image, lightModeTextureSide)).toBe(image);
  });

  it("keeps the image where no canvas can draw it", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const image = { width: 2048, height: 2048 };
    expect(imageAtMost(image, lightModeTextureSide)).toBe(image);
  });
});
