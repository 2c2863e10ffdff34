// On a CPU rasteriser the page's compositor runs on the CPU as well: while a
// game screen is up, its glass panels keep their tint without blurring what
// lies behind them, which would otherwise be computed again under every panel
// in every frame (the 3D games lost a third of their frame time to it).
import { useEffect } from "react";
import { renderQuality } from "../games/three/rasterizer";

/** The class the document takes while a game screen draws in the light mode. */
export const lightRenderClass = "is-light-render";

/** Marks the document for the light mode's panels while mounted (nothing on a graphics device). */
export function LightRenderMark() {
  useEffect(() => {
    if (!renderQuality().software) return;
    const root = document.documentElement;
    root.classList.add(lightRenderClass);
    return () => root.classList.remove(lightRenderClass);
  }, []);
  return null;
}
