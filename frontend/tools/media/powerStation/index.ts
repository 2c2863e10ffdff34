// The power station's media: its five material sets (hero brick, red brick,
// rusted iron, dark rock, canyon rock) and the smokestack model.
import { canyonRockTexturePath, powerStationTextureSets, smokestackModelPath, type PowerStationTextureSetId } from "../../../src/games/world/powerStation/media";
import type { MediaJob, MediaModule } from "../framework";
import { buildSmokestacks } from "./smokestacks";
import { buildCanyonRock, buildPowerStationTextureSet, powerStationTextureSizes } from "./textures";

function jobs(): MediaJob[] {
  const sets = (Object.keys(powerStationTextureSets) as PowerStationTextureSetId[]).map(
    (id): MediaJob => ({
      id: `textures/${id}`,
      outputs: Object.values(powerStationTextureSets[id]),
      params: { size: powerStationTextureSizes[id], quality: 88 },
      build: () => buildPowerStationTextureSet(id),
    }),
  );
  return [
    ...sets,
    { id: "textures/canyonRock", outputs: [canyonRockTexturePath], params: { size: powerStationTextureSizes.canyonRock }, build: () => buildCanyonRock(canyonRockTexturePath) },
    { id: "smokestacks", outputs: [smokestackModelPath], build: async () => ({ [smokestackModelPath]: await buildSmokestacks() }) },
  ];
}

export const powerStationMedia: MediaModule = {
  name: "powerStation",
  sources: ["powerStation", "shared/textures.ts", "../../src/games/world/powerStation/media.ts", "../../src/games/three/sharedMedia.ts"],
  jobs,
};
