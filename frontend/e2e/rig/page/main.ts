// The rig page: what the browser tests and the frame-rate benchmark drive,
// through `window.velmoraRig`.
import { renderSkyView, renderTexturedScene } from "./scenes";

const rig = { renderSkyView, renderTexturedScene };
export type VelmoraRig = typeof rig;
(window as unknown as { velmoraRig: VelmoraRig }).velmoraRig = rig;
