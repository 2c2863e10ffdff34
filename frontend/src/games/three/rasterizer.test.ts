import { afterEach, describe, expect, it } from "vitest";
import { renderQuality, resetRenderQualityProbe, setRenderModeOverride, softwareRendererName } from "./rasterizer";

const page = globalThis as { __velmoraGraphics?: unknown; __velmoraRenderMode?: unknown };

afterEach(() => {
  delete page.__velmoraGraphics;
  delete page.__velmoraRenderMode;
  setRenderModeOverride(null);
  resetRenderQualityProbe();
});

describe("render quality", () => {
  it.each([
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true],
    ["llvmpipe (LLVM 15.0.6, 256 bits)", true],
    ["softpipe", true],
    ["Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false],
    ["Apple GPU", false],
  ])("names %s a software rasteriser: %s", (name, software) => {
    expect(softwareRendererName(name)).toBe(software);
  });

  it("takes the desktop host's word that GL has no device, which the masked renderer string hides", () => {
    page.__velmoraGraphics = "software";
    expect(renderQuality()).toMatchObject({ software: true, reason: "软件渲染（无图形设备）", antialias: false, maxPixelRatio: 1, maxShadowMapSize: 1024, transmission: false });
  });

  it("lets the test switch win over the host and the probe", () => {
    page.__velmoraGraphics = "software";
    setRenderModeOverride("hardware");
    expect(renderQuality()).toMatchObject({ software: false, antialias: true, maxPixelRatio: Infinity, transmission: true });
    setRenderModeOverride(null);
    page.__velmoraRenderMode = "software";
    resetRenderQualityProbe();
    delete page.__velmoraGraphics;
    expect(renderQuality().reason).toBe("软件渲染（测试设定）");
  });
});
