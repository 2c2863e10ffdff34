// The application shell: everything that lives across screens — the working
// profile, the input mode and inputs, the one screen shown, the completion of
// finished tasks and games with its save retry, and the storage alert.
import { useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import {
  createZuzuProfile,
  errorText,
  type Participant,
  type StorageState,
  type TrainingData,
  type ZuzuProfile,
  type ZuzuSession,
} from "../data/model";
import {
  completeSession,
  isStoreUnreadable,
  rebuildTrainingStore,
  restorePreviousSave,
  retryPendingSave,
  saveTrainingData,
  upsertZuzuProfile,
} from "../data/storage";
import type { GameScreenProps } from "../frame/types";
import type { InputMode, PoseSample, ThoraxPoseSample } from "../input/types";
import { programByGame, programByScreen } from "../programs";
import { ResultScreen } from "../results/ResultScreen";
import { exportUnsavedSession } from "../results/exportUnsaved";
import type { SaveWayOut } from "../results/ResultSaveError";
import { AppLogo } from "./AppLogo";
import { BatteryChip } from "./BatteryChip";
import { GameSuspense } from "./GameSuspense";
import { useShellInputs } from "./inputs";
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
import {
  appVersion,
  programSidebarEntries,
  readShellSetting,
  shellStorageKeys,
  systemEntries,
  writeShellSetting,
  type ScreenId,
  type SidebarEntry,
} from "./screens";
import { StorageStatusBanner } from "./StorageStatusBanner";
import { retryStorage, type PendingCompletion, type StorageCalls } from "./storageFlows";

export type { PendingCompletion } from "./storageFlows";
import { TrainingIcon } from "../frame/TrainingIcon";

export interface AppShellProps {
  data: TrainingData;
  setData: (data: TrainingData) => void;
  participant: Participant;
  storageState: StorageState;
  storageMessage: string;
  canRestorePrevious: boolean;
  updateStorage: (state: StorageState, message?: string) => void;
}

const storageCalls: StorageCalls = { completeSession, retryPendingSave, saveTrainingData };

export const restoreConfirmText = "恢复后，当前主数据会由上一次成功保存的内容替换。确定继续吗？";
export const rebuildConfirmText =
  "重建后，当前显示的恢复缓存会写入新的主数据文件；无法读取的原文件会另存保留。确定继续吗？";

/** Failed attempts after which the result screens offer export and discard. */
export const failuresBeforeWayOut = 2;


function readInputMode(): InputMode {
  return readShellSetting(shellStorageKeys.inputMode) === "simulation" ? "simulation" : "device";
}

function scrollToTop() {
  const content = document.querySelector(".workspace-content");
  if (content && typeof content.scrollTo === "function") content.scrollTo({ top: 0, behavior: "instant" });
  if (typeof window.scrollTo === "function") window.scrollTo({ top: 0, behavior: "instant" });
}

export function AppShell(props: AppShellProps) {
  const { data, setData, participant, storageState, storageMessage, canRestorePrevious, updateStorage } = props;
  const storedProfile = data.zuzuProfiles.find((p) => p.participantId === participant.id);

  const [profile, setProfile] = useState<ZuzuProfile>(() => storedProfile ?? createZuzuProfile(participant.id));
  const [inputMode, setInputModeState] = useState<InputMode>(readInputMode);
  const [screen, setScreen] = useState<ScreenId>("home");
  const [resultSession, setResultSession] = useState<ZuzuSession | null>(null);
  const [detailSession, setDetailSession] = useState<ZuzuSession | null>(null);
  // The setup an own result screen asked to replay, for that one screen.
  const [replay, setReplay] = useState<{ screen: string; setup: unknown } | null>(null);
  const [pending, setPending] = useState<PendingCompletion | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const [failures, setFailures] = useState(0);

  // Profile reset: a new participant or a replaced stored profile record puts
  // the stored profile in force and returns home (adjusted during render so
  // no screen ever sees the old profile).
  const [tracked, setTracked] = useState({ participantId: participant.id, storedProfile });
  if (tracked.participantId !== participant.id || tracked.storedProfile !== storedProfile) {
    setTracked({ participantId: participant.id, storedProfile });
    setProfile(storedProfile ?? createZuzuProfile(participant.id));
    setScreen("home");
  }

  // The latest values for the asynchronous flows, which outlive renders.
  const dataRef = useRef(data);
  dataRef.current = data;
  const pendingRef = useRef<PendingCompletion | null>(null);
  const savingRef = useRef(false);
  const updateStorageRef = useRef(updateStorage);
  updateStorageRef.current = updateStorage;

  const replaceData = useCallback(
    (next: TrainingData) => {
      dataRef.current = next;
      setData(next);
    },
    [setData],
  );

  const beginSaving = () => {
    savingRef.current = true;
    setSaving(true);
    setSaveError("");
  };
  const endSaving = () => {
    savingRef.current = false;
    setSaving(false);
  };

  const inputs = useShellInputs(inputMode);
  const head = inputs.head;

  // After every change of screen (not on arrival) the page starts at the top.
  const shownScreen = useRef(screen);
  useEffect(() => {
    if (shownScreen.current === screen) return;
    shownScreen.current = screen;
    scrollToTop();
  }, [screen]);

  const open = useCallback((target: ScreenId) => {
    setReplay((kept) => (kept && kept.screen === target ? kept : null));
    setScreen(target);
  }, []);

  const runCompletion = useCallback(
    async (job: PendingCompletion) => {
      beginSaving();
      try {
        const stored = await completeSession(dataRef.current, job.session, job.samples, job.thoraxSamples);
        replaceData(stored.data);
        if (pendingRef.current === job) {
          pendingRef.current = null;
          setPending(null);
          setResultSession(stored.session);
        }
        setFailures(0);
        updateStorageRef.current("healthy");
      } catch (error) {
        const message = errorText(error);
        setSaveError(message);
        setFailures((count) => count + 1);
        updateStorageRef.current("recovery-required", message);
      } finally {
        endSaving();
      }
    },
    [replaceData],
  );

  const complete = useCallback(
    (session: ZuzuSession, samples: PoseSample[], thoraxSamples?: ThoraxPoseSample[]) => {
      const job: PendingCompletion = { session, samples, thoraxSamples };
      pendingRef.current = job;
      setPending(job);
      setResultSession(session);
      setSaveError("");
      setFailures(0);
      open("result");
      void runCompletion(job);
    },
    [open, runCompletion],
  );

  const retry = useCallback(() => {
    const job = pendingRef.current;
    if (job && !savingRef.current) void runCompletion(job);
  }, [runCompletion]);

  const alertRetry = useCallback(async () => {
    if (savingRef.current) return;
    const job = pendingRef.current;
    beginSaving();
    try {
      const outcome = await retryStorage(dataRef.current, job, storageCalls);
      replaceData(outcome.data);
      if (job && outcome.stored && pendingRef.current === job) {
        pendingRef.current = null;
        setPending(null);
        setResultSession(outcome.stored);
        setFailures(0);
      }
      setSaveError("");
      updateStorageRef.current("healthy");
    } catch (error) {
      const message = errorText(error);
      setSaveError(message);
      if (job) setFailures((count) => count + 1);
      updateStorageRef.current("recovery-required", message);
    } finally {
      endSaving();
    }
  }, [replaceData]);

  // Shows what `write` leaves in the store and marks the store healthy; a
  // failure stays on screen and the shown data is kept.
  const replaceFromStore = useCallback(
    async (write: () => Promise<TrainingData>) => {
      beginSaving();
      try {
        replaceData(await write());
        setSaveError("");
        updateStorageRef.current("healthy");
      } catch (error) {
        setSaveError(errorText(error));
      } finally {
        endSaving();
      }
    },
    [replaceData],
  );

  const restorePrevious = useCallback(async () => {
    if (savingRef.current || !canRestorePrevious) return;
    if (!window.confirm(restoreConfirmText)) return;
    await replaceFromStore(restorePreviousSave);
  }, [canRestorePrevious, replaceFromStore]);

  // The store file could not be read at start-up: write the shown copy into a
  // fresh one, keeping the unreadable file aside.
  const rebuildStore = useCallback(async () => {
    if (savingRef.current || !window.confirm(rebuildConfirmText)) return;
    await replaceFromStore(() => rebuildTrainingStore(dataRef.current));
  }, [replaceFromStore]);

  const save = useCallback(
    async (next: ZuzuProfile) => {
      const copy: ZuzuProfile = { ...next, updatedAt: new Date().toISOString() };
      setSaveError("");
      try {
        const saved = await upsertZuzuProfile(dataRef.current, copy);
        setProfile(copy);
        replaceData(saved);
        updateStorageRef.current("healthy");
      } catch (error) {
        setSaveError(errorText(error));
      }
    },
    [replaceData],
  );

  const switchParticipant = useCallback((id: string) => {
    writeShellSetting(shellStorageKeys.activeParticipant, id);
    window.location.reload();
  }, []);

  const setInputMode = useCallback((mode: InputMode) => {
    writeShellSetting(shellStorageKeys.inputMode, mode);
    setInputModeState(mode);
  }, []);

  const discard = useCallback(() => {
    if (savingRef.current) return;
    pendingRef.current = null;
    setPending(null);
    setSaveError("");
    setFailures(0);
    setResultSession(null);
    open("home");
  }, [open]);

  const wayOut: SaveWayOut | undefined =
    pending && saveError && failures >= failuresBeforeWayOut
      ? {
          exportSession: () => exportUnsavedSession(pending.session, pending.samples, pending.thoraxSamples),
          discard,
        }
      : undefined;

  const sessions = data.zuzuSessions.filter((session) => session.participantId === participant.id);
  const back = () => open("home");

  const showAlert = storageState === "recovery-required" || storageState === "degraded" || saveError !== "";
  const banner: ReactNode = showAlert ? (
    <StorageStatusBanner
      text={saveError || storageMessage}
      saving={saving}
      canRestorePrevious={canRestorePrevious}
      retry={() => void alertRetry()}
      restorePrevious={() => void restorePrevious()}
      rebuild={storageState === "degraded" && isStoreUnreadable() ? () => void rebuildStore() : undefined}
    />
  ) : null;

  const twoArgComplete: GameScreenProps["complete"] = (session, samples) => complete(session as ZuzuSession, samples);
  const threeArgComplete: GameScreenProps["complete"] = (session, samples, thoraxSamples) =>
    complete(session as ZuzuSession, samples, thoraxSamples);

  const program = programByScreen(screen);
  if (program) {
    const Screen = programScreen(program);
    if (!Screen) return <NotBuiltPage title={program.label} back={back} />;
    const extra =
      program.extraProps?.({
        thoraxInput: inputs.thorax,
        history: sessions,
        replaySetup: replay?.screen === program.screen ? replay.setup : undefined,
      }) ?? {};
    return (
      <GameSuspense back={back}>
        <Screen
          participant={participant}
          profile={profile}
          input={head}
          back={back}
          complete={program.usesChest ? threeArgComplete : twoArgComplete}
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
      retry,
      report: () => open("report"),
      done: () => open("home"),
      wayOut,
    };
    const summary = (resultSession.summary ?? {}) as Record<string, unknown>;
    const owner = resultSession.kind === "game" ? programByGame(resultSession.game) : undefined;
    const OwnScreen =
      owner?.summaryBlock && summary[owner.summaryBlock] ? (programResultScreen(owner) as ComponentType<GameResultProps> | null) : null;
    if (owner && OwnScreen) {
      const replayOwner = (setup: unknown) => {
        setReplay({ screen: owner.screen, setup });
        setScreen(owner.screen as ScreenId);
      };
      return (
        <GameSuspense back={() => open("home")}>
          <OwnScreen {...resultProps} history={sessions} replay={replayOwner} />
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
        open={open}
        openRecords={() => open("records")}
        openUsers={() => open("users")}
        openSettings={() => open("settings")}
      />
    );
  }

  let content: ReactNode = null;
  if (screen === "records") {
    content = (
      <RecordsPage
        sessions={sessions}
        openReport={() => open("report")}
        openSession={(session) => {
          setDetailSession(session);
          open("detail");
        }}
      />
    );
  } else if (screen === "users") {
    content = <UsersPage data={data} setData={replaceData} activeId={participant.id} switchParticipant={switchParticipant} />;
  } else if (screen === "settings") {
    content = (
      <SettingsPage
        data={data}
        setData={replaceData}
        profile={profile}
        inputMode={inputMode}
        setInputMode={setInputMode}
        input={head}
        save={save}
        restorePrevious={restorePrevious}
        canRestorePrevious={canRestorePrevious}
      />
    );
  }

  const navButton = (entry: SidebarEntry) => (
    <button
      key={entry.id}
      type="button"
      className={entry.id === screen ? "active" : undefined}
      onClick={() => open(entry.id)}
    >
      <span>
        <TrainingIcon name={entry.icon} />
      </span>
      {entry.label}
    </button>
  );

  return (
    <div className="app-shell">
      <aside className="app-sidebar">
        <div className="app-brand">
          <AppLogo />
          <div>
            <strong>Velmora</strong>
            <small>训练系统</small>
          </div>
        </div>
        <nav aria-label="训练项目">
          {programSidebarEntries().map(navButton)}
        </nav>
        <div className="sidebar-system">
          {systemEntries.map(navButton)}
        </div>
        <div className="sidebar-version">v{appVersion}</div>
      </aside>
      <section className="app-workspace">
        <header className="workspace-header">
          <div>
            <small>当前训练用户</small>
            <strong>{participant.name}</strong>
          </div>
          <div className="workspace-status">
            {inputMode === "simulation" ? (
              <span className="simulation">
                <i />
                模拟模式 · 未连接设备
              </span>
            ) : (
              <>
                <span className={head.status.connected ? "online" : "offline"}>
                  <i />
                  {head.status.connected ? "设备已连接" : "设备未连接"}
                </span>
                {head.status.connected ? <BatteryChip value={head.status.batteryPercent} /> : null}
              </>
            )}
          </div>
        </header>
        {banner}
        <div className="workspace-content">{content}</div>
      </section>
    </div>
  );
}
