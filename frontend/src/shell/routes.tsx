// The route table's components. Pages load with the shell; every task and
// game screen loads on demand through its descriptor in the programme
// registry, fetched the first time it opens. A programme whose screen is not
// in this build shows a plain page saying so.
import { lazy, type ComponentType, type LazyExoticComponent, type ReactNode } from "react";
import type { Participant, TrainingData, ZuzuProfile, ZuzuSession } from "../data/model";
import type { InputMode, PoseInput } from "../input/types";
import type { AnyProgram, OwnResultProps, ScreenModule } from "../programs";
import { RecordsPage as FullRecordsPage } from "../records/RecordsPage";
import { SessionDetailPage as FullSessionDetailPage } from "../records/SessionDetailPage";
import { ZuzuReport as FullZuzuReport } from "../report/ZuzuReport";
import { HomePage as FullHomePage } from "./pages/HomePage";
import { SettingsPage as FullSettingsPage } from "./pages/SettingsPage";
import { UsersPage as FullUsersPage } from "./pages/UsersPage";
import type { ScreenId } from "./screens";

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
  /** Sessions shown from an unfinished save: not counted as saved. */
  unsavedSessionIds?: readonly string[];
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
  /** A restored full backup with its text (else `setData`, the text shown here). */
  restored?: (data: TrainingData, notice: string) => void;
  /** The restore the page was opened for. */
  arrival?: { notice: string } | null;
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

/** The own result screens (flight race, traffic racer): the generic props plus history and replay. */
export type GameResultProps = OwnResultProps;

// ---------------------------------------------------------------------------
// Pages (loaded with the shell)

export const HomePage: ComponentType<HomePageProps> = FullHomePage;
export const RecordsPage: ComponentType<RecordsPageProps> = FullRecordsPage;
export const UsersPage: ComponentType<UsersPageProps> = FullUsersPage;
export const SettingsPage: ComponentType<SettingsPageProps> = FullSettingsPage;
export const ZuzuReport: ComponentType<ReportProps> = FullZuzuReport;
export const SessionDetailPage: ComponentType<SessionDetailProps> = FullSessionDetailPage;

// ---------------------------------------------------------------------------
// Programme screens (on demand)

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;

/**
 * Stand-ins that tests put in place of a programme's screen (by screen id);
 * the shell shows one, synchronously, instead of loading the real screen.
 */
export const screenOverrides: Partial<Record<string, AnyComponent>> = {};

export type ScreenComponent = LazyExoticComponent<AnyComponent>;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function lazyModule(load: () => Promise<ScreenModule<any>>): ScreenComponent {
  return lazy(async () => {
    const module = await load();
    const component: unknown = module?.default;
    if (typeof component !== "function" && (typeof component !== "object" || component === null)) {
      throw new Error("训练项目模块缺少默认组件");
    }
    return { default: component as AnyComponent };
  });
}

// One lazy component per descriptor, built on first use, so that a screen is
// fetched once and stays loaded; screens sharing a module share its fetch.
const screens = new WeakMap<AnyProgram, ScreenComponent>();
const resultScreens = new WeakMap<AnyProgram, ScreenComponent>();

/** The screen of a programme, or null when it is not in this build. */
export function programScreen(program: AnyProgram): AnyComponent | null {
  const override = screenOverrides[program.screen];
  if (override) return override;
  if (!program.load) return null;
  let component = screens.get(program);
  if (!component) {
    component = lazyModule(program.load);
    screens.set(program, component);
  }
  return component;
}

/** The own result screen of a programme, or null when it has none. */
export function programResultScreen(program: AnyProgram): AnyComponent | null {
  if (!program.resultScreen) return null;
  let component = resultScreens.get(program);
  if (!component) {
    component = lazyModule(program.resultScreen);
    resultScreens.set(program, component);
  }
  return component;
}
