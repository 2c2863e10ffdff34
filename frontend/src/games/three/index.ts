// What every 3D game shares:
// - `dispose`: scene teardown that frees each owned geometry, material and
//   texture once and skips shared cached assets by their flags (or, for the
//   racer's visuals, frees only what carries `trafficRacerDisposable`); the
//   `disposed` user-data rule that keeps late assets off torn-down objects.
// - `cachedLoader`: one promise per file for the page's life, with or
//   without a retry after a failed load.
// - `assets`: glTF, HDR sky and tiling-texture loading through an `AssetIO`
//   (the page's fetch by default; `testing/nodeScene.ts` reads the generated
//   media in Node tests and summarises scene graphs).
// - `compile`: shader compilation in the background that a screen may leave
//   while it runs, and `prepareInSlices`, every program and texture of a
//   scene made ready a slice at a time before play.
// - `preview`: the renderer, room environment and canvas-size following of
//   the setup screens' model previews.
// - `rasterizer`: whether the page draws on the CPU, and `renderQuality`, the
//   one rule of what a game's renderer and scene draw there (no antialiasing,
//   pixel ratio 1, shadow maps of at most 1024², no transmission, no
//   anisotropic filtering, full-screen shaded backgrounds at half size).
// - `sharedMedia`: the paths of the shared texture sets and sky images, and
//   where each sky carries its sun.
export * from "./assets";
export * from "./cachedLoader";
export * from "./compile";
export * from "./dispose";
export * from "./preview";
export * from "./rasterizer";
export * from "./sharedMedia";
