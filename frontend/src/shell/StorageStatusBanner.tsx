// The storage alert: data not reliably stored, with retry and (when there is
// one) the way back to the previous save.
export interface StorageStatusBannerProps {
  text: string;
  saving: boolean;
  canRestorePrevious: boolean;
  retry: () => void;
  restorePrevious: () => void;
  /** Offered when the store file could not be read at start-up. */
  rebuild?: () => void;
}

export function StorageStatusBanner({ text, saving, canRestorePrevious, retry, restorePrevious, rebuild }: StorageStatusBannerProps) {
  return (
    <div className="storage-status-banner" role="alert">
      <div>
        <strong>数据尚未可靠保存</strong>
        <span>{text || "请重试保存。"}</span>
      </div>
      <div>
        <button type="button" disabled={saving} onClick={retry}>
          {saving ? "正在重试…" : "重试保存"}
        </button>
        {canRestorePrevious ? (
          <button type="button" disabled={saving} onClick={restorePrevious}>
            恢复上一次保存
          </button>
        ) : null}
        {rebuild ? (
          <button type="button" disabled={saving} onClick={rebuild}>
            重建数据文件
          </button>
        ) : null}
      </div>
    </div>
  );
}
