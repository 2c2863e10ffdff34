import { describe, expect, it } from "vitest";
import { formatRecordDay, formatRecordTime } from "./recordTime";

describe("record time", () => {
  // [case, record, now, zone, text]
  const cases: readonly (readonly [string, string, string, string | undefined, string])[] = [
    ["this year: month and day only", "2026-09-03T00:00:00.000Z", "2026-12-25T12:00:00.000Z", "Asia/Shanghai", "9/3 08:00"],
    ["an earlier year: with its year", "2024-09-03T00:00:00.000Z", "2026-12-25T12:00:00.000Z", "Asia/Shanghai", "2024/9/3 08:00"],
    ["a later year (a clock set back): with its year", "2027-01-02T00:00:00.000Z", "2026-12-25T12:00:00.000Z", "Asia/Shanghai", "2027/1/2 08:00"],
    ["last evening of the old year, seen just after midnight", "2025-12-31T15:30:00.000Z", "2025-12-31T16:10:00.000Z", "Asia/Shanghai", "2025/12/31 23:30"],
    ["first minutes of the new year, seen the same night", "2025-12-31T16:05:00.000Z", "2025-12-31T16:10:00.000Z", "Asia/Shanghai", "1/1 00:05"],
    ["new year in Shanghai, still the old one in UTC", "2025-12-31T17:00:00.000Z", "2026-06-01T00:00:00.000Z", "Asia/Shanghai", "1/1 01:00"],
    ["the same instant where the old year still runs", "2025-12-31T17:00:00.000Z", "2026-06-01T00:00:00.000Z", "America/Los_Angeles", "2025/12/31 09:00"],
    ["the year of the zone, not of UTC, decides for now too", "2026-12-31T20:00:00.000Z", "2027-01-01T02:00:00.000Z", "America/Los_Angeles", "12/31 12:00"],
    ["an unreadable now: month and day only", "2024-09-03T00:00:00.000Z", "not a time", "Asia/Shanghai", "9/3 08:00"],
  ];
  it.each(cases)("%s", (_, record, now, zone, text) => {
    expect(formatRecordTime(record, new Date(now), zone)).toBe(text);
    // The day alone follows the same year rule: the time's text up to its hour.
    expect(formatRecordDay(record, new Date(now), zone)).toBe(text.replace(/ \d\d:\d\d$/, ""));
  });

  it("uses the local zone and today's year by default, and leaves unreadable text alone", () => {
    const thisYear = new Date();
    thisYear.setMonth(0, 19);
    thisYear.setHours(8, 5, 0, 0);
    expect(formatRecordTime(thisYear.toISOString())).toBe("1/19 08:05");
    const before = new Date(thisYear.getFullYear() - 3, 9, 19, 8, 5);
    expect(formatRecordTime(before.toISOString())).toBe(`${before.getFullYear()}/10/19 08:05`);
    expect(formatRecordTime("not a time")).toBe("not a time");
  });
});
