// The notice that this start could not lock the data folder (its file
// system offers no locks): the desktop window says so before the page runs
// (`globalThis.__velmoraUnlocked`, the host's reason in words), and nothing
// then keeps a second copy of the application off the same data. Shown
// above every page, and on the first start's onboarding screen.

/** The host's reason, when this start runs without the data folder's lock. */
export function unlockedFolderNote(): string | null {
  const note = (globalThis as { __velmoraUnlocked?: unknown }).__velmoraUnlocked;
  return typeof note === "string" && note !== "" ? note : null;
}

/** The notice's title. */
export const unlockedFolderTitle = "数据文件夹未加锁";

/** The notice's text: the host's reason and what the user must do, or null. */
export function unlockedFolderText(): string | null {
  const note = unlockedFolderNote();
  return note === null ? null : note + "。请勿在另一个窗口或另一台电脑上同时打开同一个数据文件夹。";
}

export function UnlockedFolderNotice() {
  const text = unlockedFolderText();
  if (text === null) return null;
  return (
    <div className="storage-status-banner" role="status">
      <div>
        <strong>{unlockedFolderTitle}</strong>
        <span>{text}</span>
      </div>
    </div>
  );
}
