import { describe, expect, it } from "vitest";
import { defaultComfortRange } from "../../input/types";
import { aircraftCatalogue, aircraftOrder, aircraftSpeedKmh, mapHeadPoseToFlightControl, smoothFlightCommand, zeroFlightCommand } from "./aircraft";

describe("aircraft catalogue", () => {
  it("lists the five aircraft in setup order with their shown speeds", () => {
    expect(aircraftOrder).toEqual(["twinProp", "helicopter", "jetliner", "fighter", "seaplane"]);
    expect(aircraftOrder.map(aircraftSpeedKmh)).toEqual([238, 173, 324, 403, 205]);
    for (const id of aircraftOrder) expect(aircraftCatalogue[id].id).toBe(id);
    expect(aircraftOrder.map((id) => aircraftCatalogue[id].difficulty)).toEqual([2, 2, 4, 5, 1]);
  });
});

describe("mapHeadPoseToFlightControl", () => {
  const range = { ...defaultComfortRange };
  it.each([
    ["full right at 22.5° yaw with the default 75 %", { yaw: 22.5, pitch: 0 }, range, 75, { horizontal: 1, vertical: 0 }],
    ["half left", { yaw: -11.25, pitch: 0 }, range, 75, { horizontal: -0.5, vertical: 0 }],
    ["beyond the range saturates", { yaw: 80, pitch: -90 }, range, 75, { horizontal: 1, vertical: -1 }],
    ["climb uses the upward range", { yaw: 0, pitch: 7.5 }, range, 75, { horizontal: 0, vertical: 0.5 }],
    ["a dive uses the downward range", { yaw: 0, pitch: -5 }, { ...range, pitchDown: 10 }, 100, { horizontal: 0, vertical: -0.5 }],
    ["30 % is taken as 45 %", { yaw: 6.75, pitch: 0 }, range, 30, { horizontal: 0.5, vertical: 0 }],
    ["120 % is taken as 100 %", { yaw: 15, pitch: 0 }, range, 120, { horizontal: 0.5, vertical: 0 }],
    ["a comfort value of 0 divides by 5°", { yaw: 2.5, pitch: 0 }, { ...range, yawRight: 0 }, 75, { horizontal: 0.5, vertical: 0 }],
    ["yaw 0 gives exactly 0", { yaw: 0, pitch: 0 }, range, 75, { horizontal: 0, vertical: 0 }],
  ])("%s", (_name, angles, comfort, percent, expected) => {
    const command = mapHeadPoseToFlightControl(angles, comfort, percent);
    expect(command.horizontal).toBeCloseTo(expected.horizontal, 12);
    expect(command.vertical).toBeCloseTo(expected.vertical, 12);
  });
});

describe("smoothFlightCommand", () => {
  const target = { horizontal: 1, vertical: -1 };
  it.each([
    ["dt 0 leaves it", 6.3, 0, 0],
    ["negative dt leaves it", 6.3, -1, 0],
    ["one time constant", 2, 0.5, 1 - Math.exp(-1)],
    ["a rate of 0 is taken as 0.1/s", 0, 10, 1 - Math.exp(-1)],
  ])("%s", (_name, rate, dt, alpha) => {
    const next = smoothFlightCommand(zeroFlightCommand, target, rate, dt);
    expect(next.horizontal).toBeCloseTo(alpha, 12);
    expect(next.vertical).toBeCloseTo(-alpha, 12);
  });
});
