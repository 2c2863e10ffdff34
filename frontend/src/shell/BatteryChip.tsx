// The battery indicator of the workspace header.

/** A battery reading 0–100, rounded; anything else is no reading. */
export function normalizeBatteryPercent(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 100 ? Math.round(value) : null;
}

export type BatteryLevel = "reading" | "low" | "medium" | "good";

export function batteryLevel(percent: number | null): BatteryLevel {
  if (percent === null) return "reading";
  if (percent <= 20) return "low";
  if (percent <= 50) return "medium";
  return "good";
}

export function BatteryChip({ value }: { value: unknown }) {
  const percent = normalizeBatteryPercent(value);
  const label = percent === null ? "设备电量读取中" : `设备电量 ${percent}%`;
  return (
    <span className={`workspace-battery ${batteryLevel(percent)}`} aria-label={label} title={label}>
      <svg className="workspace-battery-icon" viewBox="0 0 26 14" aria-hidden="true">
        <rect className="workspace-battery-outline" x="1" y="1" width="21" height="12" rx="3" />
        <path className="workspace-battery-tip" d="M24 4.5h0.5a1.5 1.5 0 0 1 1.5 1.5v2a1.5 1.5 0 0 1-1.5 1.5H24Z" />
        <rect
          className="workspace-battery-level"
          x="3"
          y="3"
          height="8"
          rx="1.5"
          width={percent === null ? 0 : (17 * percent) / 100}
        />
      </svg>
      <b>{percent === null ? "电量读取中" : `${percent}%`}</b>
    </span>
  );
}
