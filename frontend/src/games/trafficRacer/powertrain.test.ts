import { describe, expect, it } from "vitest";
import { motorcycleCatalogue, type MotorcycleId } from "./catalogue";
import { overtakeExcitement } from "./coaching";
import { powertrainAtSpeed, powertrainSpecs, stepPowertrain } from "./powertrain";

/** First time (s, in 10 ms steps) at which the ramp reaches `kph`. */
function timeTo(id: MotorcycleId, kph: number): number {
  const bike = motorcycleCatalogue[id];
  for (let ms = 0; ms < 60000; ms += 10) if (stepPowertrain(bike, ms).speedMps * 3.6 >= kph - 1e-6) return ms / 1000;
  return Infinity;
}

describe("powertrain", () => {
  it.each([
    ["roadRacer", 100, 4.83],
    ["roadRacer", 210, 13.26],
    ["supersport", 100, 3.09],
    ["supersport", 285, 10.16],
    ["streetNaked", 100, 3.98],
    ["streetNaked", 230, 12.14],
    ["retroClassic", 100, 6.98],
    ["retroClassic", 175, 15.81],
    ["grandTourer", 100, 7.79],
    ["grandTourer", 190, 19.5],
    ["underbone", 100, 12.82],
    ["underbone", 105, 13.84],
  ])("%s reaches %s km/h after %s s", (id, kph, seconds) => {
    expect(timeTo(id as MotorcycleId, kph)).toBeCloseTo(seconds, 1);
  });

  const road = motorcycleCatalogue.roadRacer;

  it("is in first gear at 6.72 m/s after 1 s and in the shift from third gear at 5 s", () => {
    const one = stepPowertrain(road, 1000);
    expect(one.gear).toBe(1);
    expect(one.speedMps).toBeCloseTo(6.72, 2);
    expect(one.engineLoad).toBe(0.95);
    const five = stepPowertrain(road, 5000);
    expect(five).toMatchObject({ gear: 3, shifting: true, engineLoad: 0.16, accelerationMps2: 0 });
  });

  it("holds a 60 km/h limit in second gear with the cruise load", () => {
    const s = stepPowertrain(road, 30000, 60);
    expect(s.gear).toBe(2);
    expect(s.speedMps).toBeCloseTo(60 / 3.6, 9);
    expect(s.engineLoad).toBeCloseTo(0.34 + (0.42 * 60) / 210, 9);
  });

  it.each([
    ["a limit above top speed", 60000, 400, 210 / 3.6],
    ["a negative time", -500, undefined, 0],
    ["a non-finite time", Number.NaN, undefined, 0],
  ])("%s", (_case, ms, limit, speed) => {
    expect(stepPowertrain(road, ms, limit).speedMps).toBeCloseTo(speed, 9);
  });

  it("at the exact end of a gear it is in that gear's shift with progress 0 and the shift rpm", () => {
    // Time to the end of first gear, from the closed form.
    const spec = powertrainSpecs.roadRacer;
    const top = road.maximumSpeedMps;
    const a = road.accelerationMps2 * spec.gearPull[0];
    const k = (a * spec.dragTaper) / top;
    const t = -Math.log((a - k * spec.gearEnds[0] * top) / a) / k;
    const s = stepPowertrain(road, t * 1000 + 1e-9);
    expect(s).toMatchObject({ gear: 1, shifting: true });
    expect(s.shiftProgress).toBeCloseTo(0, 6);
    expect(s.rpm).toBeCloseTo(spec.shiftRpm, 2);
  });

  it("gives gear and engine speed at a steady speed", () => {
    const s = powertrainAtSpeed(road, 0);
    expect([s.gear, s.rpm, s.engineLoad]).toEqual([1, 1200, 0.34]);
    expect(powertrainAtSpeed(road, 500).gear).toBe(6);
  });

  it.each([
    [40 / 3.6, 3.4, 0.18],
    [285 / 3.6, 0.2, 1],
  ])("an overtake at %s m/s with %s m clearance has excitement %s", (speed, clearance, x) => {
    expect(overtakeExcitement({ playerSpeedMps: speed, clearanceMeters: clearance })).toBeCloseTo(x, 9);
  });
});
