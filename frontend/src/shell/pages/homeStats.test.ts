import { describe, expect, it } from "vitest";
import type { ZuzuSession } from "../../data/model";
import { deviceChip, homeStats, weekMs } from "./homeStats";

const now = Date.parse("2026-03-14T12:00:00.000Z");
const at = (ms: number) => new Date(ms).toISOString();
const record = (startedAt: string, kind: ZuzuSession["kind"] = "game", summary: Record<string, unknown> = {}) =>
  ({ id: startedAt + kind, startedAt, kind, summary }) as unknown as ZuzuSession;

describe("home statistics", () => {
  it("shows zeros and dashes without sessions", () => {
    expect(homeStats([], now)).toEqual({ total: 0, lastSevenDays: 0, assessmentError: null, lastTraining: null, unsaved: 0 });
  });

  it("counts a session of exactly seven days ago, not one a millisecond older", () => {
    const sessions = [record(at(now - 1000)), record(at(now - weekMs)), record(at(now - weekMs - 1))];
    expect(homeStats(sessions, now)).toMatchObject({ total: 3, lastSevenDays: 2 });
  });

  it("takes the error of the newest assessment even when newer sessions of other kinds exist", () => {
    const sessions = [
      record("2026-03-07T10:00:00.000Z", "hTrace"),
      record("2026-03-06T10:00:00.000Z", "assessment", { meanAbsoluteError: 3.456 }),
      record("2026-03-01T10:00:00.000Z", "assessment", { meanAbsoluteError: 9 }),
    ];
    const stats = homeStats(sessions, now);
    expect(stats.assessmentError).toBe("3.5");
    const newest = new Date("2026-03-07T10:00:00.000Z");
    expect(stats.lastTraining).toBe(`${newest.getMonth() + 1}/${newest.getDate()}`);
  });

  it("counts only saved sessions, and how many shown are not saved yet", () => {
    const unsaved = record(at(now - 1000), "assessment", { meanAbsoluteError: 1 });
    const saved = [record(at(now - 2000), "assessment", { meanAbsoluteError: 4 }), record(at(now - 2 * weekMs))];
    const stats = homeStats([unsaved, ...saved], now, new Set([unsaved.id]));
    expect(stats).toEqual({ ...homeStats(saved, now), unsaved: 1 });
    expect(stats).toMatchObject({ total: 2, lastSevenDays: 1, assessmentError: "4.0" });
  });

  // [case, newest session, now, zone, card text]
  const lastTrainingCases: readonly (readonly [string, string, string, string | undefined, string | null])[] = [
    ["this year: month and day", "2026-03-07T10:00:00.000Z", "2026-03-14T12:00:00.000Z", "Asia/Shanghai", "3/7"],
    ["an earlier year: with its year", "2024-11-20T10:00:00.000Z", "2026-03-14T12:00:00.000Z", "Asia/Shanghai", "2024/11/20"],
    ["a later year (a clock set back): with its year", "2027-01-02T10:00:00.000Z", "2026-12-25T12:00:00.000Z", "Asia/Shanghai", "2027/1/2"],
    ["new year's first hour in Shanghai, still the old year in UTC", "2025-12-31T17:00:00.000Z", "2026-06-01T00:00:00.000Z", "Asia/Shanghai", "1/1"],
    ["the same instant where the old year still runs", "2025-12-31T17:00:00.000Z", "2026-06-01T00:00:00.000Z", "America/Los_Angeles", "2025/12/31"],
    ["an unreadable time: a dash", "not a time", "2026-06-01T00:00:00.000Z", "Asia/Shanghai", null],
  ];
  it.each(lastTrainingCases)("last training, %s", (_, startedAt, nowText, zone, text) => {
    const stats = homeStats([record(startedAt), record("2020-01-01T00:00:00.000Z")], Date.parse(nowText), new Set(), zone);
    expect(stats.lastTraining).toBe(text);
  });

  it("writes the last training's day in the local zone by default, with the year of another year", () => {
    const earlier = new Date(new Date().getFullYear() - 2, 9, 19, 8, 5);
    expect(homeStats([record(earlier.toISOString())]).lastTraining).toBe(`${earlier.getFullYear()}/10/19`);
    const newest = homeStats([record(earlier.toISOString())], Date.now(), new Set([earlier.toISOString() + "game"]));
    expect(newest.lastTraining).toBeNull();
  });

  it("shows a dash for an assessment without a usable error", () => {
    expect(homeStats([record(at(now), "assessment", { meanAbsoluteError: null })], now).assessmentError).toBeNull();
  });
});

describe("device chip", () => {
  it.each([
    ["simulation", true, 80, { text: "模拟模式", className: "sim" }],
    ["device", false, 80, { text: "连接设备", className: "off" }],
    ["device", true, 37.6, { text: "设备已连接 · 38%", className: "on" }],
    ["device", true, null, { text: "设备已连接", className: "on" }],
    ["device", true, 101, { text: "设备已连接", className: "on" }],
  ] as const)("%s, connected %s, battery %s", (mode, connected, batteryPercent, expected) => {
    expect(deviceChip(mode, { connected, batteryPercent })).toEqual(expected);
  });
});
