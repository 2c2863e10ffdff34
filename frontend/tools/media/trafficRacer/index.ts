// The traffic racer's generated media: its background music loop and the
// rigged rider with its suit picture.
import type { MediaModule } from "../framework";
import { encodeWav } from "../wav";
import { racerMusicLoop, racerMusicPath } from "../../../src/games/trafficRacer/media";
import { renderRacerLoop } from "./music";
import { riderModelUrl } from "../../../src/games/world/riderModelModule";
import { riderSuitUrl } from "../../../src/games/trafficRacer/modelMedia";
import { buildRiderGlb, buildRiderSuitPng } from "./rider";
import { buildMotorcycle } from "./motorcycles";
import { buildPreviewPng } from "./previews";
import { motorcyclePreviewUrls } from "../../../src/games/trafficRacer/modelMedia";
import { buildFacadeKit, buildGuardrail, buildShrubs, buildTrafficVehicle, shrubTextureUrls } from "./roadsideAndTraffic";
import { roadsideModelUrls, trafficModelUrls } from "../../../src/games/trafficRacer/modelMedia";
import type { TrafficType } from "../../../src/games/trafficRacer/catalogue";
import { motorcycleIds } from "../../../src/games/trafficRacer/catalogue";
import { motorcycleModelUrls } from "../../../src/games/trafficRacer/modelMedia";

export const trafficRacerMedia: MediaModule = {
  name: "trafficRacer",
  sources: ["trafficRacer", "../../src/games/trafficRacer/media.ts", "../../src/games/trafficRacer/riderSkeleton.ts", "../../src/games/trafficRacer/modelMedia.ts", "../../src/games/world/riderModelModule.ts", "../../src/games/trafficRacer/vehicleFit.ts", "../../src/games/trafficRacer/catalogue.ts"],
  jobs: () => [
    {
      id: "music-loop",
      outputs: [racerMusicPath],
      params: racerMusicLoop,
      build: () => ({ [racerMusicPath]: encodeWav([renderRacerLoop()], racerMusicLoop.sampleRate) }),
    },
    {
      id: "rider",
      outputs: [riderModelUrl, riderSuitUrl],
      build: async () => ({ [riderModelUrl]: await buildRiderGlb(), [riderSuitUrl]: buildRiderSuitPng() }),
    },
    ...motorcycleIds.map((id) => {
      const url = motorcycleModelUrls[id];
      const outputs = url.endsWith(".glb") ? [url] : [url, url.replace(/\.gltf$/, ".bin")];
      return { id: `motorcycle-${id}`, outputs, build: () => buildMotorcycle(id) };
    }),
    ...(["sedan", "suv", "van", "bus", "truck"] as TrafficType[]).map((type) => ({ id: `traffic-${type}`, outputs: [trafficModelUrls[type]], build: () => buildTrafficVehicle(type) })),
    ...motorcycleIds.map((id) => ({ id: `preview-${id}`, outputs: [motorcyclePreviewUrls[id]], build: () => ({ [motorcyclePreviewUrls[id]]: buildPreviewPng(id) }) })),
    { id: "guardrail", outputs: [roadsideModelUrls.guardrail], build: buildGuardrail },
    { id: "shrubs", outputs: [roadsideModelUrls.shrub, roadsideModelUrls.shrub.replace(/\.gltf$/, ".bin"), ...Object.values(shrubTextureUrls)], build: buildShrubs },
    { id: "facade", outputs: [roadsideModelUrls.factoryFacade, roadsideModelUrls.factoryFacade.replace(/\.gltf$/, ".bin")], build: buildFacadeKit },
  ],
};
