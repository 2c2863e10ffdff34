// The route table's components. Tasks and pages load with the shell; every
// game loads on demand from its own module (src/games/<game>/<Module>.tsx),
// fetched the first time its screen opens. A screen whose component is not in
// this build shows a plain page saying so.
import { lazy, type ComponentType, type LazyExoticComponent, type ReactNode } from "react";
import type { Participant, TrainingData, ZuzuProfile, ZuzuSession } from "../data/model";
import type { GameScreenProps } from "../frame/types";
import type { InputMode, PoseInput } from "../input/types";
import type { ResultScreenProps } from "../results/types";
import { AssessmentRunner } from "../tasks/assessment/AssessmentRunner";
import { FigureEightTraining } from "../tasks/trace/FigureEightTraining";
import { HTraceTraining } from "../tasks/trace/HTraceTraining";
import { AxisTrackingTraining } from "../tasks/tracking/AxisTrackingTraining";
import { RecordsPage as FullRecordsPage } from "../records/RecordsPage";
import { SessionDetailPage as FullSessionDetailPage } from "../records/SessionDetailPage";
import { ZuzuReport as FullZuzuReport } from "../report/ZuzuReport";
import { homePrograms as catalogHomePrograms } from "./pages/catalog";
import { HomePage as FullHomePage } from "./pages/HomePage";
import { SettingsPage as FullSettingsPage } from "./pages/SettingsPage";
import { UsersPage as FullUsersPage } from "./pages/UsersPage";
import type { GameScreenId, ScreenId, TaskScreenId } from "./screens";

// ---------------------------------------------------------------------------
// Props the shell gives each page

export interface HomeProgram {
  kind: string;
  title: string;
  screen: ScreenId;
}

export interface HomePageProps {
  participant: Participant;
  sessions: ZuzuSession[];
  programs: HomeProgram[];
  inputMode: InputMode;
  device: { connected: boolean; batteryPercent: number | null | undefined };
  banner: ReactNode;
  open: (screen: ScreenId) => void;
  openRecords: () => void;
  openUsers: () => void;
  openSettings: () => void;
}

export interface RecordsPageProps {
  sessions: ZuzuSession[];
  openReport: () => void;
  openSession: (session: ZuzuSession) => void;
}

export interface UsersPageProps {
  data: TrainingData;
  setData: (data: TrainingData) => void;
  activeId: string;
  switchParticipant: (id: string) => void;
}

export interface SettingsPageProps {
  data: TrainingData;
  setData: (data: TrainingData) => void;
  profile: ZuzuProfile;
  inputMode: InputMode;
  setInputMode: (mode: InputMode) => void;
  input: PoseInput;
  save: (profile: ZuzuProfile) => Promise<void>;
  restorePrevious: () => Promise<void>;
  canRestorePrevious: boolean;
}

export interface ReportProps {
  participant: Participant;
  profile: ZuzuProfile;
  sessions: ZuzuSession[];
  back: () => void;
}

export interface SessionDetailProps {
  participant: Participant;
  session: ZuzuSession;
  back: () => void;
}

/** The flight and racer result screens: the generic props plus history and replay. */
export interface GameResultProps extends ResultScreenProps {
  history: ZuzuSession[];
  replay: (setup: unknown) => void;
}

// ---------------------------------------------------------------------------
// Tasks and pages (loaded with the shell). Each screen's own work registers
// its component here.

/** Tasks by screen; the route adds `axis` or `orientation` where needed. */
export const taskComponents: Partial<Record<TaskScreenId, ComponentType<GameScreenProps>>> = {
  assessment: AssessmentRunner,
  hTrace: HTraceTraining,
  horizontal: AxisTrackingTraining,
  vertical: AxisTrackingTraining,
  horizontalEight: FigureEightTraining,
  verticalEight: FigureEightTraining,
};

export const taskExtraProps: Partial<Record<TaskScreenId, Partial<GameScreenProps>>> = {
  horizontal: { axis: "horizontal" },
  vertical: { axis: "vertical" },
  horizontalEight: { orientation: "horizontal" },
  verticalEight: { orientation: "vertical" },
};

export const HomePage: ComponentType<HomePageProps> = FullHomePage;
export const RecordsPage: ComponentType<RecordsPageProps> = FullRecordsPage;
export const UsersPage: ComponentType<UsersPageProps> = FullUsersPage;
export const SettingsPage: ComponentType<SettingsPageProps> = FullSettingsPage;
export const ZuzuReport: ComponentType<ReportProps> = FullZuzuReport;
export const SessionDetailPage: ComponentType<SessionDetailProps> = FullSessionDetailPage;
/** Own result screens of the flight race and the traffic racer, once they exist. */
export const ValleyFlightResult: ComponentType<GameResultProps> | null = null;
export const TrafficRacerResult: ComponentType<GameResultProps> | null = null;

// ---------------------------------------------------------------------------
// Games (on demand)

interface GameModuleRoute {
  /** File name of the module under src/games/. */
  module: string;
  /** Named export; the default export when absent. */
  exportName?: string;
}

export const gameRoutes: Readonly<Record<GameScreenId, GameModuleRoute>> = Object.freeze({
  bird: { module: "ZuzuGames", exportName: "BirdCanyonGame" },
  paddle: { module: "ZuzuGames", exportName: "PaddleBallGame" },
  harbor: { module: "ZuzuArcadeGames", exportName: "HarborPilotGame" },
  deepsea: { module: "ZuzuArcadeGames", exportName: "DeepSeaRescueGame" },
  firefly: { module: "ZuzuArcadeGames", exportName: "FireflyCatchGame" },
  rhythm: { module: "ZuzuArcadeGames", exportName: "RhythmLightsGame" },
  memory: { module: "ZuzuArcadeGames", exportName: "MemoryQuestGame" },
  airCombat: { module: "AirCombatSurvivalGame" },
  valleyFlight: { module: "ValleyFlightGame" },
  trafficRacer: { module: "TrafficRacerGame" },
  depthRolling: { module: "DepthRollingGame" },
  rollerCoaster: { module: "RollerCoasterTreasureGame" },
  targetGuard: { module: "TargetGuardGame" },
  alpineSki: { module: "AlpineSkiGame" },
});

type GameModule = Record<string, unknown>;

// Only these module files are split out; each becomes its own chunk, with
// whatever shared modules and style sheets it imports.
const gameModuleLoaders = import.meta.glob<GameModule>([
  "../games/**/ZuzuGames.tsx",
  "../games/**/ZuzuArcadeGames.tsx",
  "../games/**/AirCombatSurvivalGame.tsx",
  "../games/**/ValleyFlightGame.tsx",
  "../games/**/TrafficRacerGame.tsx",
  "../games/**/DepthRollingGame.tsx",
  "../games/**/RollerCoasterTreasureGame.tsx",
  "../games/**/TargetGuardGame.tsx",
  "../games/**/AlpineSkiGame.tsx",
]);

export type GameComponent = LazyExoticComponent<ComponentType<GameScreenProps>>;

/** Looks a module up by file name among the loaders. */
export function findModuleLoader<T>(
  loaders: Record<string, () => Promise<T>>,
  module: string,
): (() => Promise<T>) | undefined {
  const key = Object.keys(loaders).find((path) => path.endsWith(`/${module}.tsx`));
  return key ? loaders[key] : undefined;
}

function lazyGame(load: () => Promise<GameModule>, route: GameModuleRoute): GameComponent {
  return lazy(async () => {
    const module = await load();
    const component = module[route.exportName ?? "default"];
    if (typeof component !== "function" && (typeof component !== "object" || component === null)) {
      throw new Error(`训练项目模块缺少 ${route.exportName ?? "默认"} 组件`);
    }
    return { default: component as ComponentType<GameScreenProps> };
  });
}

/**
 * One lazy component per game screen whose module is among `loaders`;
 * screens sharing a module share its one fetch.
 */
export function buildGameComponents(
  loaders: Record<string, () => Promise<GameModule>>,
): Partial<Record<GameScreenId, GameComponent>> {
  const shared = new Map<string, () => Promise<GameModule>>();
  const out: Partial<Record<GameScreenId, GameComponent>> = {};
  for (const [screen, route] of Object.entries(gameRoutes) as [GameScreenId, GameModuleRoute][]) {
    const load = findModuleLoader(loaders, route.module);
    if (!load) continue;
    if (!shared.has(route.module)) {
      let fetched: Promise<GameModule> | null = null;
      shared.set(route.module, () => (fetched ??= load()));
    }
    out[screen] = lazyGame(shared.get(route.module)!, route);
  }
  return out;
}

/** Built once, so that a module is fetched once and stays loaded. */
export const gameComponents: Readonly<Partial<Record<GameScreenId, GameComponent>>> = Object.freeze(
  buildGameComponents(gameModuleLoaders),
);

/** The programs of the home page, in its order. */
export const homePrograms: HomeProgram[] = [...catalogHomePrograms];
