// How the screens, the records and the report write the time of a record.

const recordTimeFormat = new Intl.DateTimeFormat("zh-CN", {
  month: "numeric",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** Local month, day, hour and minute of an ISO time; unreadable text comes back as it is. */
export function formatRecordTime(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? String(iso ?? "") : recordTimeFormat.format(date);
}
