import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { BatteryChip } from "./BatteryChip";

afterEach(cleanup);

describe("BatteryChip", () => {
  it.each<[unknown, string, string, string]>([
    [20, "low", "20%", "设备电量 20%"],
    [21, "medium", "21%", "设备电量 21%"],
    [50, "medium", "50%", "设备电量 50%"],
    [51, "good", "51%", "设备电量 51%"],
    [37.6, "medium", "38%", "设备电量 38%"],
    [0, "low", "0%", "设备电量 0%"],
    [101, "reading", "电量读取中", "设备电量读取中"],
    [-1, "reading", "电量读取中", "设备电量读取中"],
    ["80", "reading", "电量读取中", "设备电量读取中"],
    [null, "reading", "电量读取中", "设备电量读取中"],
  ])("%s → %s", (value, level, text, label) => {
    const { container } = render(<BatteryChip value={value} />);
    const chip = container.querySelector(".workspace-battery")!;
    expect(chip.className).toBe(`workspace-battery ${level}`);
    expect(chip.getAttribute("aria-label")).toBe(label);
    expect(chip.getAttribute("title")).toBe(label);
    expect(chip.querySelector("b")?.textContent).toBe(text);
    const width = Number(chip.querySelector(".workspace-battery-level")?.getAttribute("width"));
    expect(width).toBeCloseTo(level === "reading" ? 0 : (17 * Number(text.replace("%", ""))) / 100);
  });
});
