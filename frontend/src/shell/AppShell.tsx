// The application shell: the flows that live across screens (`useShellFlows`
// over the pure `shellFlowReducer`), the input mode and inputs, and the one
// screen shown: a programme's screen from the registry, a result screen, or
// a page inside `ShellLayout`.
import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from "react";
import { canRebuildStore } from "../data/storage";
import type { Participant, StorageState, TrainingData, ZuzuSession } from "../data/model";
import type { GameScreenProps } from "../frame/types";
import type { InputMode } from "../input/types";
import { programByGame, programByScreen } from "../programs";
import { ResultScreen } from "../results/ResultScreen";
import { GameSuspense } from "./GameSuspense";
import { useShellInputs } from "./inputs";
import { LightRenderMark } from "./lightRender";
import { NotBuiltPage } from "./NotBuiltPage";
import { buildHomePrograms } from "./pages/catalog";
import {
  HomePage,
  programResultScreen,
  programScreen,
  RecordsPage,
  SessionDetailPage,
  SettingsPage,
  UsersPage,
  ZuzuReport,
  type GameResultProps,
} from "./routes";
import { readShellSetting, shellStorageKeys, writeShellSetting, type ScreenId } from "./screens";
import type { ShellArrival } from "./shellFlow";
import { ShellLayout } from "./ShellLayout";
import { formatRecordTime } from "../data/recordTime";
import { StorageStatusBanner, StoreFullBanner } from "./StorageStatusBanner";
import { StoreCapacityNotice, useStoreCapacityWarning } from "./StoreCapacityNotice";
import { useShellFlows, type ShellFlowOptions } from "./useShellFlows";

export type { PendingCompletion } from "./storageFlows";
export { failuresBeforeWayOut } from "./shellFlow";
export { rebuildConfirmText, restoreConfirmText } from "./useShellFlows";

export interface AppShellProps {
  data: TrainingData;
  setData: (data: TrainingData) => void;
  participant: Participant;
  storageState: StorageState;
  storageMessage: string;
  canRestorePrevious: boolean;
  /** The sessions of the data that an unfinished save shows and no saved document holds. */
  unsavedSessionIds?: readonly string[];
  /** The unsaved content was refused for good (the data file at its limit): no retry is offered. */
  storeFull?: boolean;
  updateStorage: ShellFlowOptions["updateStorage"];
  /** Where the shell opens after a restore, and its text. */
  arrival: ShellArrival | null;
  arrive: (data: TrainingData, arrival: ShellArrival) => void;
}

function readInputMode(): InputMode {
  return readShellSetting(shellStorageKeys.inputMode) === "simulation" ? "simulation" : "device";
}

function scrollToTop() {
  const content = document.querySelector(".workspace-content");
  if (content && typeof content.scrollTo === "function") content.scrollTo({ top: 0, behavior: "instant" });
  if (typeof window.scrollTo === "function") window.scrollTo({ top: 0, behavior: "instant" });
}

export function AppShell(props: AppShellProps) {
  const { data, participant, storageState, storageMessage, canRestorePrevious } = props;
  const flows = useShellFlows(props);
  const { state, profile, open } = flows;
  const { screen, resultSession, detailSession, saving, saveError } = state;
  const [inputMode, setInputModeState] = useState<InputMode>(readInputMode);
  const inputs = useShellInputs(inputMode);
  const head = inputs.head;

  // After every change of screen (not on arrival) the page starts at the top.
  const shownScreen = useRef(screen);
  useEffect(() => {
    if (shownScreen.current === screen) return;
    shownScreen.current = screen;
    scrollToTop();
  }, [screen]);

  const switchParticipant = useCallback((id: string) => {
    writeShellSetting(shellStorageKeys.activeParticipant, id);
    window.location.reload();
  }, []);

  const setInputMode = useCallback((mode: InputMode) => {
    writeShellSetting(shellStorageKeys.inputMode, mode);
    setInputModeState(mode);
  }, []);

  // The shell renders again as its inputs move (many times a second): the
  // participant's sessions stay the same array until the data changes, so
  // that what the pages compute from them (counts, filters) is not done again.
  const sessions = useMemo(
    () => data.zuzuSessions.filter((session) => session.participantId === participant.id),
    [data.zuzuSessions, participant.id],
  );
  const back = () => open("home");

  const capacityWarning = useStoreCapacityWarning(data);
  const showAlert = storageState === "recovery-required" || storageState === "degraded" || saveError !== "";
  // Refused for good: what is kept and the way out, never a retry.
  const storeFull = (props.storeFull === true && storageState === "recovery-required") || state.saveFinal;
  // Built once for what it reads: the shell renders many times a second, over years of sessions.
  const pendingSession = state.pending?.session;
  const keptSessions = useMemo((): string[] => {
    if (!storeFull) return [];
    const kept = new Map<string, ZuzuSession>();
    if (pendingSession) kept.set(pendingSession.id, pendingSession);
    const unsaved = new Set(props.unsavedSessionIds ?? []);
    for (const session of data.zuzuSessions) if (unsaved.has(session.id)) kept.set(session.id, session);
    return [...kept.values()].map((session) => {
      const who = data.participants.find((p) => p.id === session.participantId)?.name ?? "";
      return (who ? who + " " : "") + formatRecordTime(session.startedAt) + " 的训练";
    });
  }, [storeFull, pendingSession, props.unsavedSessionIds, data.zuzuSessions, data.participants]);
  const banner: ReactNode = storeFull ? (
    <StoreFullBanner text={saveError || storageMessage} kept={keptSessions} openDataManagement={() => open("settings")} />
  ) : showAlert ? (
    <StorageStatusBanner
      text={saveError || storageMessage}
      saving={saving}
      canRestorePrevious={canRestorePrevious}
      retry={() => void flows.alertRetry()}
      restorePrevious={() => void flows.restorePrevious()}
      rebuild={storageState === "degraded" && canRebuildStore() ? () => void flows.rebuildStore() : undefined}
    />
  ) : capacityWarning ? (
    <StoreCapacityNotice text={capacityWarning} />
  ) : null;

  const headOnlyComplete: GameScreenProps["complete"] = (session, samples) =>
    flows.complete(session as ZuzuSession, samples);
  const withChestComplete: GameScreenProps["complete"] = (session, samples, thoraxSamples) =>
    flows.complete(session as ZuzuSession, samples, thoraxSamples);

  const program = programByScreen(screen);
  if (program) {
    const Screen = programScreen(program);
    if (!Screen) return <NotBuiltPage title={program.label} back={back} />;
    const extra =
      program.extraProps?.({
        thoraxInput: inputs.thorax,
        history: sessions,
        replaySetup: state.replay?.screen === program.screen ? state.replay.setup : undefined,
      }) ?? {};
    return (
      <GameSuspense back={back}>
        <LightRenderMark />
        <Screen
          participant={participant}
          profile={profile}
          input={head}
          back={back}
          complete={program.usesChest ? withChestComplete : headOnlyComplete}
          {...extra}
        />
      </GameSuspense>
    );
  }

  if (screen === "report") {
    return <ZuzuReport participant={participant} profile={profile} sessions={sessions} back={() => open("records")} />;
  }

  if (screen === "detail" && detailSession) {
    return <SessionDetailPage participant={participant} session={detailSession} back={() => open("records")} />;
  }

  if (screen === "result" && resultSession) {
    const resultProps = {
      session: resultSession,
      saving,
      saveError,
      retry: state.saveFinal ? undefined : flows.retry,
      report: () => open("report"),
      done: () => open("home"),
      wayOut: flows.wayOut,
    };
    const summary = (resultSession.summary ?? {}) as Record<string, unknown>;
    const owner = resultSession.kind === "game" ? programByGame(resultSession.game) : undefined;
    const OwnScreen =
      owner?.summaryBlock && summary[owner.summaryBlock]
        ? (programResultScreen(owner) as ComponentType<GameResultProps> | null)
        : null;
    if (owner && OwnScreen) {
      return (
        <GameSuspense back={() => open("home")}>
          <OwnScreen
            {...resultProps}
            history={sessions}
            replay={(setup: unknown) => flows.replay(owner.screen as ScreenId, setup)}
          />
        </GameSuspense>
      );
    }
    return <ResultScreen {...resultProps} />;
  }

  if (screen === "home") {
    return (
      <HomePage
        participant={participant}
        sessions={sessions}
        programs={buildHomePrograms()}
        inputMode={inputMode}
        device={{ connected: head.status.connected, batteryPercent: head.status.batteryPercent }}
        banner={banner}
        unsavedSessionIds={storageState === "recovery-required" ? props.unsavedSessionIds : undefined}
        open={open}
        openRecords={() => open("records")}
        openUsers={() => open("users")}
        openSettings={() => open("settings")}
      />
    );
  }

  let content: ReactNode = null;
  if (screen === "records") {
    content = <RecordsPage sessions={sessions} openReport={() => open("report")} openSession={flows.showDetail} />;
  } else if (screen === "users") {
    content = (
      <UsersPage data={data} setData={flows.replaceData} activeId={participant.id} switchParticipant={switchParticipant} />
    );
  } else if (screen === "settings") {
    content = (
      <SettingsPage
        data={data}
        setData={flows.replaceData}
        profile={profile}
        inputMode={inputMode}
        setInputMode={setInputMode}
        input={head}
        save={flows.saveProfile}
        restorePrevious={flows.restorePrevious}
        canRestorePrevious={canRestorePrevious}
        restored={flows.restored}
        arrival={state.arrival}
      />
    );
  }

  return (
    <ShellLayout
      screen={screen}
      participantName={participant.name}
      inputMode={inputMode}
      status={head.status}
      banner={banner}
      open={open}
    >
      {content}
    </ShellLayout>
  );
}
