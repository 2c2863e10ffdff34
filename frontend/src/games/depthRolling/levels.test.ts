import { describe, expect, it } from "vitest";
import {
  depthRollingLedgeCoins,
  depthRollingLevels,
  depthRollingObjectives,
  depthRollingProgress,
  depthRollingStartPoint,
  depthRollingTotalCoins,
} from "./rules";

const levels = depthRollingLevels();
const byNumber = (n: number) => levels[n - 1]!;

describe("level catalogue", () => {
  it.each([
    [1, "breakwater", "海堤起步", 330, 14, 18, 23],
    [2, "spike-corridor", "尖峰回廊", 382.5, 15.5, 20.5, 20],
    [3, "tidal-machinery", "潮汐机械", 438, 16.5, 22, 30],
    [4, "fractured-span", "断桥跃迁", 495, 17.2, 23.5, 37],
    [5, "horizon-gauntlet", "天际终局", 577.5, 18.2, 25, 43],
    [6, "current-splitter", "环流岔路", 620, 18.6, 25.8, 63],
    [7, "floating-islands", "浮岛升降", 650, 19, 26.5, 55],
    [8, "storm-core", "风暴核心", 720, 19.4, 27.2, 49],
  ])("level %i is %s", (number, id, name, length, base, max, coins) => {
    const level = byNumber(number);
    expect(level).toMatchObject({ number, id, name, length, baseSpeed: base, maximumSpeed: max });
    expect(level.coins).toHaveLength(coins);
    expect(level.tracks[0]!.startZ).toBe(-8);
    const overrun = level.tracks.at(-1)!.endZ - length;
    expect(overrun).toBeGreaterThanOrEqual(6);
    expect(overrun).toBeLessThanOrEqual(8);
    // Segments in increasing z, each either abutting the previous one or leaving a gap.
    for (let i = 1; i < level.tracks.length; i += 1) {
      expect(level.tracks[i]!.startZ).toBeGreaterThanOrEqual(level.tracks[i - 1]!.endZ);
    }
    expect(depthRollingStartPoint(level)).toEqual({ x: level.tracks[0]!.centerX, y: 5.25, z: 2 });
  });

  it("holds 320 coins, unique item ids across levels and one heart on level 3", () => {
    expect(levels.reduce((sum, level) => sum + level.coins.length, 0)).toBe(320);
    const ids = levels.flatMap((level) => [
      ...level.coins,
      ...level.powerUps,
      ...level.checkpoints,
      ...level.bouncePads,
      ...level.elevatedLedges,
      ...level.obstacles,
    ]).map((item) => item.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(levels.filter((level) => level.heart).map((level) => level.number)).toEqual([3]);
    expect(byNumber(3).heart).toEqual({ id: "depth-heart", x: 3, z: 218 });
    expect(Object.isFrozen(byNumber(1).tracks[0])).toBe(true);
  });

  it.each([
    // level, gaps as [end of one segment, start of the next]
    [4, [[76, 91], [154, 169], [232, 247]]],
    [5, [[172, 187], [274, 292]]],
    [7, [[132, 148], [244, 260], [365, 381], [490, 506]]],
    [1, []],
    [8, []],
  ])("level %i has the broken bridges %j", (number, gaps) => {
    const tracks = byNumber(number).tracks;
    const found = tracks.slice(1).flatMap((next, i) => (next.startZ - tracks[i]!.endZ > 0.01 ? [[tracks[i]!.endZ, next.startZ]] : []));
    expect(found).toEqual(gaps);
  });

  it("multiplies authored widths, places edge ledges flush with the deck edge and names ledge coins", () => {
    const l3 = byNumber(3);
    const extension = l3.tracks.find((track) => track.id === "l3-extension")!;
    expect(extension.width).toBeCloseTo(14.04, 10);
    expect(extension.surface).toBe("steel");
    const ledge = l3.elevatedLedges[0]!;
    expect(ledge.centerX).toBeCloseTo(6.7075, 10);
    expect(ledge.centerX + ledge.width / 2).toBeCloseTo(extension.centerX + extension.width / 2, 10);
    expect(ledge).toMatchObject({ width: 2.625, height: 2.7, rampLength: 8 });

    const coins = depthRollingLedgeCoins("l3-ledge", ledge);
    expect(coins).toHaveLength(14);
    expect(coins[0]).toEqual({ id: "l3-ledge-1", x: ledge.centerX, z: 344, y: 8.95 });
    expect(coins.at(-1)!.z).toBe(402.5);

    const l6 = byNumber(6);
    expect(l6.coins.find((coin) => coin.id === "l6-bonus-a-7")).toMatchObject({ z: 224 + 6 * 4.5, y: 8.95 });
    expect(l6.powerUps.find((spot) => spot.id === "l6-magnet")).toEqual({
      id: "l6-magnet",
      kind: "magnet",
      x: l6.elevatedLedges[0]!.centerX,
      z: 268,
      y: 8.8,
    });
    // The wave rows follow their x rule.
    expect(byNumber(1).coins.find((coin) => coin.id === "l1-wave-2")!.x).toBeCloseTo(2.2 * Math.sin(1.2), 12);
    expect(byNumber(2).coins.find((coin) => coin.id === "l2-extension-4")).toMatchObject({ z: 330 });
  });

  it("counts coins per mode and progress by z alone", () => {
    expect(depthRollingTotalCoins("campaign", byNumber(3))).toBe(320);
    expect(depthRollingTotalCoins("free", byNumber(6))).toBe(63);
    expect(depthRollingProgress(byNumber(1), 165)).toBe(50);
    expect(depthRollingProgress(byNumber(1), -5)).toBe(0);
    expect(depthRollingProgress(byNumber(1), 400)).toBe(100);
  });

  it("gives each level its three objectives", () => {
    const targets = levels.map((level) => depthRollingObjectives(level).map((item) => [item.id, item.target]));
    for (const row of targets) {
      expect(row.slice(0, 2)).toEqual([
        ["alignment", 2],
        ["checkpoint-streak", 3],
      ]);
    }
    expect(targets.map((row) => row[2]![1])).toEqual([10, 8, 1, 1, 1, 2, 1, 1]);
    expect(depthRollingObjectives(byNumber(1))[2]).toMatchObject({ label: "金币路线", description: "沿金币路线收集 10 枚金币。" });
    expect(depthRollingObjectives(byNumber(6))[2]).toMatchObject({
      label: "探索奖励支路",
      description: "进入本关 2 处奖励高台。",
      ledgeIds: ["l6-bonus-a", "l6-bonus-b"],
    });
    expect(depthRollingObjectives(byNumber(2))[0]).toMatchObject({
      label: "目标对中",
      description: "对准检查点中央或弹簧中心线，累计完成 2 次。",
    });
  });
});
