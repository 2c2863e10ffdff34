// The rig page: what the browser tests and the frame-rate benchmark drive,
// through `window.velmoraRig`.
import { defineGame, registerProgram } from "../../../src/programs";
import { renderAircraftFleet } from "./aircraft";
import { compareLandscapePasses } from "./airCombatLandscape";
import { compareLateSky } from "./alpineSkiSky";
import { compareCoasterFloor } from "./coasterFloor";
import { compileExpeditionShaders } from "./expeditionTerrain";
import type { FixtureProps } from "./fixtureGame";
import { backs, completions, flyUntilGate, mountGame, play, scriptTimeFrom, takeFrameIntervals, unmountGame } from "./games";
import { compareLightMirror, compareSteppedPrefilter, disposeRacerRig, runRacerScene } from "./racer";
import { renderSkyView, renderTexturedScene } from "./scenes";
import { renderValleyScenery } from "./valleyScenery";
import { compareEnvironmentLight, compileValleyShaders, renderValleySurfaces } from "./valleySurfaces";

// The rig's own screen, mounted like every game through the registry.
registerProgram(
  defineGame<"rigFixture", FixtureProps>({
    screen: "rigFixture",
    game: "rigFixture",
    icon: "rig",
    label: "测试场景",
    catalogRank: 99,
    homeRank: 99,
    usesChest: true,
    extraProps: (shell) => ({ thoraxInput: shell.thoraxInput, initialSetup: shell.replaySetup }),
    load: () => import("./fixtureGame").then((m) => ({ default: m.FixtureGame })),
  }),
);

const rig = { compareLandscapePasses, compareLateSky, compareCoasterFloor, runRacerScene, disposeRacerRig, compareSteppedPrefilter, compareLightMirror, renderAircraftFleet, compileExpeditionShaders, renderSkyView, renderTexturedScene, compileValleyShaders, compareEnvironmentLight, renderValleySurfaces, renderValleyScenery, mountGame, play, scriptTimeFrom, flyUntilGate, completions, backs, takeFrameIntervals, unmountGame };
export type VelmoraRig = typeof rig;
(window as unknown as { velmoraRig: VelmoraRig }).velmoraRig = rig;
