// The render root: loads the training data behind the loading screen, then
// shows onboarding (no participant yet) or the shell for the active
// participant.
import { useCallback, useEffect, useState } from "react";
import { errorText, type StorageState, type TrainingData } from "../data/model";
import { loadTrainingData } from "../data/storage";
import { AppShell } from "./AppShell";
import { FatalScreen, LoadingScreen } from "./LoadingScreen";
import { OnboardingScreen } from "./OnboardingScreen";
import { readShellSetting, shellStorageKeys } from "./screens";
import type { ShellArrival } from "./shellFlow";

export function AppRoot() {
  const [data, setData] = useState<TrainingData | null>(null);
  const [fatal, setFatal] = useState("");
  const [storageState, setStorageState] = useState<StorageState>("healthy");
  const [storageMessage, setStorageMessage] = useState("");
  const [canRestorePrevious, setCanRestorePrevious] = useState(false);
  // The last restore's screen and text, which a shell remounted for the
  // restored participant opens with; any other change of the document ends it.
  const [arrival, setArrival] = useState<ShellArrival | null>(null);
  const [unsavedSessionIds, setUnsavedSessionIds] = useState<string[]>([]);
  // The unsaved content was refused for good: the data file is at its limit.
  const [storeFull, setStoreFull] = useState(false);

  useEffect(() => {
    let live = true;
    loadTrainingData().then(
      (result) => {
        if (!live) return;
        setData(result.data);
        setStorageState(result.state);
        setStorageMessage(result.message ?? "");
        setCanRestorePrevious(result.canRestorePrevious);
        setUnsavedSessionIds(result.unsavedSessionIds ?? []);
        setStoreFull(result.finalRefusal !== undefined);
      },
      (error: unknown) => {
        if (live) setFatal(errorText(error) || "未知错误");
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const updateStorage = useCallback((state: StorageState, message = "", final = false) => {
    setStorageState(state);
    setStorageMessage(message);
    setStoreFull(final);
    // a save that succeeded holds every session shown
    if (state === "healthy") setUnsavedSessionIds([]);
  }, []);

  const replaceData = useCallback((next: TrainingData) => {
    setArrival(null);
    setData(next);
  }, []);
  const arrive = useCallback((next: TrainingData, to: ShellArrival) => {
    setArrival(to);
    setData(next);
  }, []);

  if (fatal) return <FatalScreen message={fatal} />;
  if (!data) return <LoadingScreen text="正在载入Velmora…" />;
  if (data.participants.length === 0) {
    return <OnboardingScreen data={data} complete={replaceData} storageMessage={storageMessage} />;
  }
  const activeId = readShellSetting(shellStorageKeys.activeParticipant);
  const participant = data.participants.find((p) => p.id === activeId) ?? data.participants[0];
  return (
    <AppShell
      key={participant.id}
      data={data}
      setData={replaceData}
      participant={participant}
      storageState={storageState}
      storageMessage={storageMessage}
      canRestorePrevious={canRestorePrevious}
      unsavedSessionIds={unsavedSessionIds}
      storeFull={storeFull}
      updateStorage={updateStorage}
      arrival={arrival}
      arrive={arrive}
    />
  );
}
