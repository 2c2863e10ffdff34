// Every media module, in the order they are listed by the runner. Add a
// game's module with one line (see generate.ts).
import { aircraftMedia } from "./aircraft";
import type { MediaModule } from "./framework";
import { airCombatMedia } from "./airCombat";
import { alpineSkiMedia } from "./alpineSki";
import { flightRaceMedia } from "./flightRace";
import { naturalMedia } from "./natural";
import { powerStationMedia } from "./powerStation";
import { rollerCoasterMedia } from "./rollerCoaster";
import { scannedMedia } from "./scanned";
import { sharedMedia } from "./shared";
import { trafficRacerMedia } from "./trafficRacer";
import { valleyMedia } from "./valley";

export const mediaModules: readonly MediaModule[] = [
  sharedMedia,
  naturalMedia,
  trafficRacerMedia,
  valleyMedia,
  scannedMedia,
  aircraftMedia,
  airCombatMedia,
  powerStationMedia,
  rollerCoasterMedia,
  alpineSkiMedia,
  flightRaceMedia,
];
