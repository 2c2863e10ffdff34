// The frame of a movement task: its launch page with the settings panel
// until the run starts, then the session page around the running board.
import type { ReactNode } from "react";
import { ZuzuLaunchShell, ZuzuSessionShell } from "../../frame/components";
import type { GameScreenProps } from "../../frame/types";
import type { useTaskRun } from "./useTaskRun";

export interface TaskShellProps extends Pick<GameScreenProps, "input" | "profile" | "back"> {
  task: ReturnType<typeof useTaskRun>;
  title: string;
  /** The session page's title while the run is on. */
  runningTitle: string;
  description: string;
  start(): void;
  settings: ReactNode;
  /** The board, editable on the launch page only. */
  board(editable: boolean): ReactNode;
}

export function TaskShell({ task, input, profile, back, title, runningTitle, description, start, settings, board }: TaskShellProps) {
  if (task.running) {
    return (
      <ZuzuSessionShell
        title={runningTitle}
        input={input}
        profile={profile}
        minimal
        paused={task.paused}
        setPaused={task.setPaused}
        cancel={task.cancel}
      >
        <main className="zuzu-training-stage">{board(false)}</main>
      </ZuzuSessionShell>
    );
  }

  return (
    <ZuzuLaunchShell
      title={title}
      description={description}
      input={input}
      back={back}
      start={start}
      settingsOpen={task.settingsOpen}
      setSettingsOpen={task.setSettingsOpen}
      minimal
      settings={settings}
    >
      {board(true)}
    </ZuzuLaunchShell>
  );
}
