// The storage alert: data not reliably stored, with retry and (when there is
// one) the way back to the previous save; and the alert of a data file at its
// limit, whose saves no retry can make: what is kept and the way out.
import { storeFullWayOut } from "../results/ResultSaveError";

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
