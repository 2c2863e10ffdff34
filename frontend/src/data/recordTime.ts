// How the screens, the records and the report write the time of a record:
// month, day, hour and minute in the local zone, and the year in front of
// them where the record is not of the current year there, so that records
// of several years can be told apart. The home page's card writes the day
// alone by the same rule.

interface ZoneFormats {
  year: Intl.DateTimeFormat;
  short: Intl.DateTimeFormat;
  long: Intl.DateTimeFormat;
  day: Intl.DateTimeFormat;
  longDay: Intl.DateTimeFormat;
}

const day = { month: "numeric", day: "numeric" } as const;
const time = { ...day, hour: "2-digit", minute: "2-digit" } as const;
const zones = new Map<string, ZoneFormats>();

function formatsOf(timeZone: string | undefined): ZoneFormats {
  const key = timeZone ?? "";
  let formats = zones.get(key);
  if (!formats) {
    formats = {
      year: new Intl.DateTimeFormat("zh-CN", { year: "numeric", timeZone }),
      short: new Intl.DateTimeFormat("zh-CN", { ...time, timeZone }),
      long: new Intl.DateTimeFormat("zh-CN", { year: "numeric", ...time, timeZone }),
      day: new Intl.DateTimeFormat("zh-CN", { ...day, timeZone }),
      longDay: new Intl.DateTimeFormat("zh-CN", { year: "numeric", ...day, timeZone }),
    };
    zones.set(key, formats);
  }
  return formats;
}

function format(iso: string, now: Date, timeZone: string | undefined, which: "time" | "day"): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return String(iso ?? "");
  const formats = formatsOf(timeZone);
  const sameYear = Number.isNaN(now.getTime()) || formats.year.format(date) === formats.year.format(now);
  if (which === "day") return (sameYear ? formats.day : formats.longDay).format(date);
  return (sameYear ? formats.short : formats.long).format(date);
}

/**
 * The time of an ISO record time: "9/3 08:00" in the year of `now`,
 * "2024/9/3 08:00" in another, both in `timeZone` (the local zone when
 * left out). Unreadable text comes back as it is.
 */
export function formatRecordTime(iso: string, now: Date = new Date(), timeZone?: string): string {
  return format(iso, now, timeZone, "time");
}

/** The day of an ISO record time by the same rule: "9/3" in the year of `now`, "2024/9/3" in another. */
export function formatRecordDay(iso: string, now: Date = new Date(), timeZone?: string): string {
  return format(iso, now, timeZone, "day");
}
