// The notice that the data file is filling up: shown well before the host
// refuses a save, with what the user must do.
import { useEffect, useState } from "react";
import { openStore } from "../data/storage";
import type { TrainingData } from "../data/model";
import { isDesktop } from "../native/bridge";
import { storeCapacityWarning } from "../native/store";

/** The warning for the store file as it stands after `data` was loaded or saved, or null. */
export function useStoreCapacityWarning(data: TrainingData): string | null {
  const [warning, setWarning] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktop()) return;
    let current = true;
    openStore()
      .then((store) => store.usage())
      .then((usage) => {
        if (current) setWarning(storeCapacityWarning(usage));
      })
      .catch(() => {
        // a host that cannot tell leaves the notice as it was
      });
    return () => {
      current = false;
    };
  }, [data]);
  return warning;
}

export function StoreCapacityNotice({ text }: { text: string }) {
  return (
    <div className="storage-status-banner" role="status">
      <div>
        <strong>数据文件即将存满</strong>
        <span>{text}</span>
      </div>
    </div>
  );
}
