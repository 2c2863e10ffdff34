// The storage alert: data not reliably stored, with retry and (when there is
// one) the way back to the previous save; and the alert of a data file at its
// limit, whose saves no retry can make: what is kept and the way out.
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

/** What to do once the data file is full: how the kept sessions reach the records. */
export const storeFullWayOut =
  "本次内容已完整保留在本机恢复缓存中，请勿删除数据文件夹中的文件。请在「数据管理」中导出完整备份（其中包含保留的训练及其原始数据），" +
  "交给技术支持：技术支持会整理历史数据、缩小数据文件后把备份恢复到本机，保留的训练随之进入训练记录。在此之前新的训练记录也无法保存。";

export interface StoreFullBannerProps {
  /** The first refusal, as it was given. */
  text: string;
  /** The kept sessions, as the user knows them. */
  kept: readonly string[];
  openDataManagement: () => void;
}

export function StoreFullBanner({ text, kept, openDataManagement }: StoreFullBannerProps) {
  return (
    <div className="storage-status-banner" role="alert">
      <div>
        <strong>数据文件已满</strong>
        <span>{text}</span>
        {kept.length > 0 ? <span>{"保留的训练：" + kept.join("；")}</span> : null}
        <span>{storeFullWayOut}</span>
      </div>
      <div>
        <button type="button" onClick={openDataManagement}>
          前往数据管理
        </button>
      </div>
    </div>
  );
}
