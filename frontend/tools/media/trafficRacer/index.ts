// The traffic racer's generated media: its background music loop.
import type { MediaModule } from "../framework";
import { encodeWav } from "../wav";
import { racerMusicLoop, racerMusicPath } from "../../../src/games/trafficRacer/media";
import { renderRacerLoop } from "./music";

export const trafficRacerMedia: MediaModule = {
  name: "trafficRacer",
  sources: ["trafficRacer", "../../src/games/trafficRacer/media.ts"],
  jobs: () => [
    {
      id: "music-loop",
      outputs: [racerMusicPath],
      params: racerMusicLoop,
      build: () => ({ [racerMusicPath]: encodeWav([renderRacerLoop()], racerMusicLoop.sampleRate) }),
    },
  ],
};
