// Media that several games load: the tiling texture sets and the sky images.
import type { MediaModule } from "../framework";
import { skyJobs } from "./skies";
import { textureSetJobs } from "./textures";

export const sharedMedia: MediaModule = {
  name: "shared",
  sources: ["shared/index.ts", "../../src/games/three/sharedMedia.ts"],
  jobs: () => [...skyJobs(), ...textureSetJobs()],
};
