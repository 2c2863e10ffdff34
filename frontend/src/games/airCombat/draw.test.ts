import { describe, expect, it } from "vitest";
import { createAirCombatState, createEnemy } from "./combat";
import { drawAirCombatScene, drawRadar, speedLinePoint } from "./draw";
import { recordingContext, scriptedRandom } from "./testing";

const W = 1280;
const H = 732;
const loaded = { complete: true, naturalWidth: 768, naturalHeight: 512 } as HTMLImageElement;
const loading = { complete: false, naturalWidth: 0, naturalHeight: 0 } as HTMLImageElement;

function battle() {
  const s = createAirCombatState(scriptedRandom(0.5));
  s.elapsedMs = 7000;
  s.throttle = 0.3;
  s.enemies.push(createEnemy("boss", 300, 0, 0, false, scriptedRandom(0.5)), createEnemy("scout", 9000, 0, 0, true, scriptedRandom(0.5)));
  return s;
}

describe("battlefield drawing", () => {
  it("leaves the sprites out until their images have loaded", () => {
    const before = recordingContext();
    drawAirCombatScene(before.context, battle(), W, H, { x: 700, y: 300 }, { player: loading, enemies: loading }, undefined, false);
    expect(before.images).toBe(0);
    expect(before.texts).toContain("30%");
    const after = recordingContext();
    drawAirCombatScene(after.context, battle(), W, H, { x: 700, y: 300 }, { player: loaded, enemies: loaded }, undefined, false);
    // The player and the boss; the far scout is off screen.
    expect(after.images).toBe(2);
  });

  it("draws the fallback gradient with nine glows without a landscape renderer", () => {
    const r = recordingContext();
    drawAirCombatScene(r.context, createAirCombatState(scriptedRandom(0.5)), W, H, { x: 640, y: 366 }, {}, undefined, true);
    expect(r.calls.get("createLinearGradient")).toBe(1);
    expect(r.calls.get("createRadialGradient")).toBe(9 + 1); // the glows and the start immunity aura
  });

  it("titles the radar and rings a blip held on its rim", () => {
    const arcs = (x: number) => {
      const s = createAirCombatState(scriptedRandom(0.5));
      s.enemies.push(createEnemy("scout", x, 0, 0, false, scriptedRandom(0.5)));
      const r = recordingContext();
      drawRadar(r.context, s, W, H, false);
      return { arcs: r.calls.get("arc") ?? 0, texts: r.texts };
    };
    const near = arcs(500);
    const far = arcs(9000);
    expect(near.texts).toEqual(["敌情雷达", "上"]);
    expect(far.arcs - near.arcs).toBe(1);
  });

  it("keeps the speed lines on the canvas and near its edges however long the game runs", () => {
    for (const now of [0, 1e5, 1e8]) {
      for (const angle of [0, 1, -2.5]) {
        for (let i = 0; i < 14; i += 1) {
          const p = speedLinePoint(i, W, H, now * 0.135, Math.cos(angle - Math.PI / 2), Math.sin(angle - Math.PI / 2));
          if (!p) continue;
          expect(p.x).toBeGreaterThanOrEqual(0);
          expect(p.x).toBeLessThan(W);
          expect(p.y).toBeGreaterThanOrEqual(0);
          expect(p.y).toBeLessThan(H);
          expect(Math.min(p.x, p.y, W - p.x, H - p.y)).toBeLessThanOrEqual(0.34 * H);
        }
      }
    }
  });
});
