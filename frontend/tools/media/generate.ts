// Media generator: makes the application's artwork (textures, sky images,
// models, sounds) into the git-ignored public folder that Vite serves and
// copies into the bundle (and so into the desktop asset table). Vite's build
// and dev server run it first (vite.config.ts); by hand:
//
//   node --import tsx tools/media/generate.ts [--force] [--workers N] [--out DIR]
//
// Every file is deterministic (fixed seeds, no clock). A job is rebuilt only
// when its inputs change: the library files of this folder, the sources its
// module names, its own parameters and the versions of the image and glTF
// packages; the run prints how many files it wrote. The public folder gets
// media-manifest.json with each file's path, SHA-256 and size.
//
// Adding a game's media:
//   1. Write tools/media/<game>/index.ts exporting a `MediaModule`
//      (framework.ts): `name`, `sources: ["<game>"]` and `jobs()`, each job
//      listing the paths it writes and building them with the helpers here:
//      random.ts and noise.ts (seeded, tileable), field.ts (float images),
//      maps.ts (normal maps from heights, packed AO-roughness-metal),
//      images.ts (PNG, JPEG), hdr.ts (Radiance), wav.ts, gltf.ts (GLB and
//      glTF through @gltf-transform, with mesh quantisation).
//   2. Add one line to the list in modules.ts:  `myGameMedia,` (and its import).
//   3. Test the decoded output in tools/media/<game>/*.test.ts; the unit tests
//      run after this generator (testSetup.ts), so they read the real files
//      from `defaultPublicDir`.
import { defaultPublicDir, runMedia } from "./framework";
import { mediaModules } from "./modules";

function option(name: string): string | undefined {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

const workers = option("--workers");
runMedia({
  modules: mediaModules,
  publicDir: option("--out") ?? defaultPublicDir,
  force: process.argv.includes("--force"),
  ...(workers !== undefined ? { workers: Number(workers) } : {}),
}).catch((error: unknown) => {
  console.error(`media generation failed: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}`);
  process.exit(1);
});
