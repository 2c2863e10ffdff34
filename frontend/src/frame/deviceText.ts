// What the device panels, the status bar and the home page show of a sensor.

/** A battery value rounded to a whole percent when it is a number from 0 to 100, else null. */
export function normalizeBatteryPercent(value: unknown): number | null {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0 || value > 100) return null;
  return Math.round(value);
}

export function batteryPercentText(value: unknown): string {
  const n = normalizeBatteryPercent(value);
  return n === null ? "--" : `${n}%`;
}

export function signalStrengthText(rssi: number | null | undefined): string {
  if (rssi === null || rssi === undefined || !Number.isFinite(rssi)) return "信号未知";
  if (rssi >= -60) return "信号强";
  if (rssi >= -75) return "信号中等";
  return "信号较弱";
}
