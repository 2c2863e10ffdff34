import { Object3D, Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { coasterCameraObstructions, rolledFrame } from "./scene";
import { coasterFocusTreasure, liftCoasterEye, refreshCoasterShadow } from "./coasterView";
import type { CoasterScene } from "./scene";
import { coasterTrackCurve, type CoasterModeId } from "./rules";

/** A treasure 100 m away at `degrees` to the right of the view (straight ahead is −z). */
const at = (degrees: number, id = "a") => {
  const r = (degrees * Math.PI) / 180;
  return { id, position: new Vector3(100 * Math.sin(r), 0, -100 * Math.cos(r)) };
};
const eye = new Vector3();
const ahead = new Vector3(0, 0, -1);

describe("treasure focus cone", () => {
  it.each([
    [8, undefined, "a"],
    [10, undefined, undefined],
    [10, "a", "a"],
    [11, "a", "a"],
    [12, "a", undefined],
    [8.5, "other", "a"],
  ])("a treasure %d° off centre (focused before: %s) is in focus: %s", (degrees, before, after) => {
    expect(coasterFocusTreasure(eye, ahead, [at(degrees)], before)).toBe(after);
  });

  it("picks the one nearest the view centre, whichever was focused before; the earlier on a tie", () => {
    expect(coasterFocusTreasure(eye, ahead, [at(7, "a"), at(3, "b")], "a")).toBe("b");
    expect(coasterFocusTreasure(eye, ahead, [at(4, "a"), at(-4, "b")], "b")).toBe("a");
  });

  it.each([
    [4.9, undefined],
    [5, "a"],
    [520, "a"],
    [521, undefined],
  ])("a treasure straight ahead at %d m is focused: %s", (distance, id) => {
    expect(coasterFocusTreasure(eye, ahead, [{ id: "a", position: new Vector3(0, 0, -distance) }], undefined)).toBe(id);
  });
});

/** The lift at the car's seat at progress p (as the view seats the eye). */
function liftAt(mode: CoasterModeId, p: number): number {
  const route = coasterTrackCurve(mode);
  const f = rolledFrame(route, mode, p);
  const e = f.point.clone().addScaledVector(f.normal, 1.34).addScaledVector(f.tangent, 0.76);
  const aim = f.point.clone().addScaledVector(f.normal, 1.28).addScaledVector(f.tangent, 48);
  const o = aim.sub(e).normalize();
  return liftCoasterEye(e, o, f.normal, coasterCameraObstructions(route), p, route.getLength());
}

describe("camera lift", () => {
  it("keeps the eye level along ordinary track: its own nearby spheres never lift it", () => {
    for (const mode of ["sightseeing", "adventure"] as const) for (let p = 0; p < 1; p += 0.005) expect(liftAt(mode, p)).toBe(0);
  });

  it("rises where another stretch passes the eye: entering the extreme loop, its exit runs through the same place", () => {
    const route = coasterTrackCurve("extreme");
    const length = route.getLength();
    // The loop's bottom (0, 24, −66): find the lead-in's progress there.
    let entry = 0;
    let best = Infinity;
    for (let p = 0; p < 0.2; p += 0.0005) {
      const d = route.getPointAt(p).distanceTo(new Vector3(0, 24, -66));
      if (d < best) {
        best = d;
        entry = p;
      }
    }
    expect(best).toBeLessThan(1);
    const lift = Math.max(...[-3, -2, -1, 0].map((m) => liftAt("extreme", entry + m / length)));
    expect(lift).toBeGreaterThan(1);
    expect(lift).toBeLessThan(4);
  });

  it("lifts by the clearance missing plus 6 cm, over a sphere in the window", () => {
    const e = new Vector3(0, 0, 0);
    const lift = liftCoasterEye(e, new Vector3(0, 0, -1), new Vector3(0, 1, 0), [{ center: new Vector3(0, 0, -2), radius: 1.72, progress: 0.5 }], 0, 500);
    expect(lift).toBeCloseTo(3.46, 9);
    expect(e.y).toBeCloseTo(3.46, 9);
    // Outside the 2.8 m window, or a sphere of the car's own stretch within 12 m: no lift.
    expect(liftCoasterEye(new Vector3(), new Vector3(0, 0, -1), new Vector3(0, 1, 0), [{ center: new Vector3(0, 0, -3), radius: 1.72, progress: 0.5 }], 0, 500)).toBe(0);
    expect(liftCoasterEye(new Vector3(), new Vector3(0, 0, -1), new Vector3(0, 1, 0), [{ center: new Vector3(0, 0, -2), radius: 1.72, progress: 0.997 }], 0.005, 1000)).toBe(0);
  });
});

describe("light mode's static sun shadow", () => {
  const world = (staticShadow: CoasterScene["staticShadow"]) => {
    const treasures = [0, 1, 2].map(() => ({ group: new Object3D() }) as CoasterScene["treasures"][number]);
    return { renderer: { shadowMap: { needsUpdate: false } } as unknown as CoasterScene["renderer"], treasures, staticShadow };
  };
  const asked = (w: ReturnType<typeof world>) => {
    refreshCoasterShadow(w);
    const drawn = w.renderer.shadowMap.needsUpdate;
    w.renderer.shadowMap.needsUpdate = false; // the renderer clears it once drawn
    return drawn;
  };

  it("is drawn on the first frame, then again only when a treasure goes or comes back", () => {
    const w = world({ casters: -1 });
    expect([asked(w), asked(w)]).toEqual([true, false]);
    w.treasures[1]!.group.visible = false;
    expect([asked(w), asked(w)]).toEqual([true, false]);
    // A new ride shows every treasure again.
    w.treasures[1]!.group.visible = true;
    expect([asked(w), asked(w)]).toEqual([true, false]);
  });

  it("leaves a shadow drawn every frame alone", () => {
    const w = world(null);
    expect(asked(w)).toBe(false);
  });
});
