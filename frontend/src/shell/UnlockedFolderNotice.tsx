// The notice that this start could not lock the data folder (its file
// system offers no locks): the desktop window says so before the page runs
// (`globalThis.__velmoraUnlocked`, the host's reason in words), and nothing
// then keeps a second copy of the application off the same data.

/** The host's reason, when this start runs without the data folder's lock. */
export function unlockedFolderNote(): string | null {
  const note = (globalThis as { __velmoraUnlocked?: unknown }).__velmoraUnlocked;
  return typeof note === "string" && note !== "" ? note : null;
}

export function UnlockedFolderNotice() {
  const note = unlockedFolderNote();
  if (note === null) return null;
  return (
    <div className="storage-status-banner" role="status">
      <div>
        <strong>数据文件夹未加锁</strong>
        <span>{note}。请勿在另一个窗口或另一台电脑上同时打开同一个数据文件夹。</span>
      </div>
    </div>
  );
}
