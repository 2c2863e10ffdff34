// The shell's frame around the pages: the sidebar (brand, programmes, system
// entries, version) and the workspace with its header (active participant,
// device state), the storage alert, the unlocked data folder's notice and
// the page.
import type { ReactNode } from "react";
import { TrainingIcon } from "../frame/TrainingIcon";
import type { InputMode, PoseInput } from "../input/types";
import { AppLogo } from "./AppLogo";
import { BatteryChip } from "./BatteryChip";
import { appVersion, programSidebarEntries, systemEntries, type ScreenId, type SidebarEntry } from "./screens";
import { UnlockedFolderNotice } from "./UnlockedFolderNotice";

export interface ShellLayoutProps {
  screen: ScreenId;
  participantName: string;
  inputMode: InputMode;
  status: PoseInput["status"];
  banner: ReactNode;
  open: (screen: ScreenId) => void;
  children: ReactNode;
}

export function ShellLayout({ screen, participantName, inputMode, status, banner, open, children }: ShellLayoutProps) {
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
        <nav aria-label="训练项目">{programSidebarEntries().map(navButton)}</nav>
        <div className="sidebar-system">{systemEntries.map(navButton)}</div>
        <div className="sidebar-version">v{appVersion}</div>
      </aside>
      <section className="app-workspace">
        <header className="workspace-header">
          <div>
            <small>当前训练用户</small>
            <strong>{participantName}</strong>
          </div>
          <div className="workspace-status">
            {inputMode === "simulation" ? (
              <span className="simulation">
                <i />
                模拟模式 · 未连接设备
              </span>
            ) : (
              <>
                <span className={status.connected ? "online" : "offline"}>
                  <i />
                  {status.connected ? "设备已连接" : "设备未连接"}
                </span>
                {status.connected ? <BatteryChip value={status.batteryPercent} /> : null}
              </>
            )}
          </div>
        </header>
        {banner}
        <UnlockedFolderNotice />
        <div className="workspace-content">{children}</div>
      </section>
    </div>
  );
}
