import { describe, expect, it } from "vitest";
import { createRandom } from "../../../math";
import {
  fireflyFacing,
  fireflyInstruction,
  fireflyTurnDistance,
  idleFirefly,
  isFireflyCaptured,
  newFireflyRound,
  nextFireflyLevel,
  shiftFireflyRound,
  stepFireflyMotion,
  stepFireflyRound,
  type CatchOutcome,
  type Firefly,
  type FireflyMode,
} from "./rules";

const ok = (captureRatio = 0.3): CatchOutcome => ({ success: true, captureRatio });
const fail = (captureRatio = 1): CatchOutcome => ({ success: false, captureRatio });

describe("turns and facing", () => {
  it.each([
    [1, 0, 12],
    [1, 1, 16],
    [2, 0.5, 25],
    [3, 0.5, 36],
    [4, 0, 32], // levels past 3 read the last row
    [0, 0, 12],
  ])("turn distance at level %i with random %f is %f", (level, r, distance) => {
    expect(fireflyTurnDistance(level, () => r)).toBe(distance);
  });

  it.each<[number, "left" | "right" | undefined, "left" | "right", number]>([
    [0, "left", "right", 0],
    [Math.PI, "right", "left", 0],
    [Math.PI / 2, "right", "right", 30],
    [Math.PI / 2, undefined, "left", -30],
    [-Math.PI / 2, "left", "left", 30],
    [Math.PI / 8, "left", "right", 22.5],
  ])("heading %f after %s faces %s turned %f°", (heading, previous, facing, rotation) => {
    const r = fireflyFacing(heading, previous);
    expect(r.facing).toBe(facing);
    expect(r.rotation).toBeCloseTo(rotation, 6);
  });
});

describe("new catches", () => {
  it.each<FireflyMode>(["stationary", "tracking", "color", "dual"])("every firefly of a %s catch has a finite turn distance and a facing", (mode) => {
    const rnd = createRandom(9);
    let round = newFireflyRound(mode, 3, 0, rnd.next);
    for (let i = 0; i < 40; i += 1) {
      for (const f of round.fireflies) {
        expect(Number.isFinite(f.turnDistance)).toBe(true);
        expect(["left", "right"]).toContain(f.facing);
      }
      // a timeout begins the next catch
      round = stepFireflyRound(round, { dtSeconds: 0, dtMs: 0, now: (i + 1) * 10000, net: { x: 0, y: 0 }, board: { width: 0, height: 0 } }, rnd.next).round;
    }
  });

  it("uses each of the eight directions once per eight stationary catches, with the fireflies staying put", () => {
    const rnd = createRandom(4);
    let round = newFireflyRound("stationary", 1, 0, rnd.next);
    const seen: string[] = [];
    for (let i = 0; i < 8; i += 1) {
      const f = round.fireflies[0]!;
      const moved = stepFireflyMotion(f, 1, 100, 0.05, rnd.next, false);
      expect(moved).toBe(f);
      seen.push(`${Math.round(f.x / 5) * 5},${Math.round(f.y / 5) * 5}`);
      round = stepFireflyRound(round, { dtSeconds: 0.016, dtMs: 16, now: (i + 1) * 8000, net: { x: 0, y: 0 }, board: { width: 1000, height: 600 } }, rnd.next).round;
    }
    expect(new Set(seen).size).toBe(8);
  });

  it("puts three colours in colour mode and two yellow fireflies with a 1100 ms mark in dual mode", () => {
    const color = newFireflyRound("color", 1, 500, createRandom(2).next);
    expect(color.fireflies.map((f) => f.isTarget)).toEqual([true, false, false]);
    expect(new Set(color.fireflies.map((f) => f.color)).size).toBe(3);
    const dual = newFireflyRound("dual", 1, 500, createRandom(2).next);
    expect(dual.fireflies.map((f) => [f.color, f.isTarget, f.markedUntil])).toEqual([
      ["yellow", true, 1600],
      ["yellow", false, 0],
    ]);
    expect(fireflyInstruction("color", color.fireflies[0]!.color)).toMatch(/^捕捉(黄光|蓝光|粉光)萤火虫。$/);
    expect(fireflyInstruction("color")).toBe("捕捉指定光色萤火虫。");
  });

  it("keeps the mark for 1100 ms of unpaused time", () => {
    const round = shiftFireflyRound(newFireflyRound("dual", 1, 0, createRandom(2).next), 3000);
    expect(round.fireflies[0]!.markedUntil).toBe(4100);
    expect(round.fireflies[1]!.markedUntil).toBe(0);
    expect(round.fireflies[0]!.bornAt).toBe(3000);
  });

  it("shows one tracking firefly at the left before the first start", () => {
    const f = idleFirefly(0, () => 0.5);
    expect(f).toMatchObject({ x: 20, y: 50, isTarget: true, facing: "right" });
  });
});

describe("motion", () => {
  const base = (fields: Partial<Firefly> = {}): Firefly => ({
    ...idleFirefly(0, () => 0.5),
    heading: 0,
    targetHeading: 0,
    nextTurnAt: 1e9,
    turnDistance: 1e9,
    ...fields,
  });

  it("flies at the level's speed, vertical motion at 0.72", () => {
    const f = stepFireflyMotion(base({ x: 50, y: 50, heading: Math.PI / 4, targetHeading: Math.PI / 4 }), 2, 0, 1, () => 0.5, true);
    expect(f.x).toBeCloseTo(50 + Math.cos(Math.PI / 4) * 4.8 * 0.08, 10);
    expect(f.y).toBeCloseTo(50 + Math.sin(Math.PI / 4) * 4.8 * 0.72 * 0.08, 10);
  });

  it("turns back at x 88 and keeps its course for the level's hold-off", () => {
    const f = stepFireflyMotion(base({ x: 87.99, y: 50, nextTurnAt: 150 }), 1, 100, 0.05, () => 0.5, true);
    expect(f.x).toBe(88);
    expect(f.heading).toBeCloseTo(Math.PI, 10);
    expect(f.targetHeading).toBe(f.heading);
    expect(f.nextTurnAt).toBe(1000);
    expect(f.facing).toBe("left");
  });

  it("hovers while paused and starts a turn with a short hover", () => {
    const hovering = base({ pauseUntil: 200 });
    expect(stepFireflyMotion(hovering, 1, 100, 0.05, () => 0.5, true)).toBe(hovering);
    const turned = stepFireflyMotion(base({ x: 50, y: 50, nextTurnAt: 0 }), 1, 100, 0.05, () => 0.5, true);
    expect(turned.pauseUntil).toBe(100 + 160 + 90);
    expect(turned.turnDistance).toBe(14);
    expect(turned.nextTurnAt).toBe(100 + 4800 + 0.5 * 1700);
  });
});

describe("capture", () => {
  const board = { width: 1000, height: 500 };
  it.each([
    [50, 50, 497, 255, 1, true],
    [50, 50, 535, 255, 1, false],
    [50, 50, 535, 255, 1.25, true],
    [50, 50, 475, 255, 1, true],
    [50, 50, 464, 255, 1, false],
    [50, 50, 497, 282, 1, false],
  ])("firefly (%f, %f) and net (%f, %f) at tolerance %f: %s", (x, y, nx, ny, tol, hit) => {
    expect(isFireflyCaptured({ x, y }, { x: nx, y: ny }, board, tol)).toBe(hit);
  });

  it("catches nothing before the board has a size", () => {
    expect(isFireflyCaptured({ x: 50, y: 50 }, { x: 0, y: 0 }, { width: 0, height: 300 }, 1)).toBe(false);
  });
});

describe("adaptive level", () => {
  it.each<[string, number, CatchOutcome[], number]>([
    ["two failures in a row lower at once", 2, [ok(), fail(), fail()], 1],
    ["at level 1 it stays 1", 1, [fail(), fail()], 1],
    ["fewer than six keep the level", 1, [ok(), ok(), ok(), ok(), ok()], 1],
    ["five catches at mean ratio 0.5 raise", 1, [ok(0.5), ok(0.5), fail(), ok(0.5), ok(0.5), ok(0.5)], 2],
    ["five catches at mean ratio 0.51 do not", 1, [ok(0.51), ok(0.51), fail(), ok(0.51), ok(0.51), ok(0.51)], 1],
    ["six catches at 0.6 keep the level", 2, [ok(0.6), ok(0.6), ok(0.6), ok(0.6), ok(0.6), ok(0.6)], 2],
    ["three of six lower", 3, [ok(), fail(), ok(), fail(), ok(), fail()], 2],
    ["four of six keep", 2, [ok(), fail(), ok(), fail(), ok(), ok(0.9)], 2],
    ["at level 3 it stays 3", 3, [ok(), ok(), ok(), ok(), ok(), ok()], 3],
  ])("%s", (_name, level, window, next) => {
    expect(nextFireflyLevel(level, window)).toBe(next);
  });

  it("empties the window after a change, so the next change needs new outcomes", () => {
    const rnd = createRandom(3);
    let round = newFireflyRound("tracking", 3, 0, rnd.next);
    let now = 0;
    const timeout = () => {
      now += 7000;
      round = stepFireflyRound(round, { dtSeconds: 0, dtMs: 0, now, net: { x: 0, y: 0 }, board: { width: 0, height: 0 } }, rnd.next).round;
    };
    timeout();
    expect(round.level).toBe(3);
    timeout();
    expect(round).toMatchObject({ level: 2, peak: 3, changes: 1, window: [] });
    timeout();
    expect(round.level).toBe(2);
    timeout();
    expect(round).toMatchObject({ level: 1, changes: 2 });
  });
});

describe("a scripted catch", () => {
  it("holds the net on the target for the hold time and rewards it", () => {
    const board = { width: 1000, height: 600 };
    let round = newFireflyRound("stationary", 2, 0, () => 0.5);
    const f = round.fireflies[0]!;
    const net = { x: (f.x / 100) * board.width + 3, y: (f.y / 100) * board.height + 5 };
    const events: string[] = [];
    let now = 0;
    for (let i = 0; i < 20; i += 1) {
      now += 50;
      const r = stepFireflyRound(round, { dtSeconds: 0.05, dtMs: 50, now, net, board }, () => 0.5);
      round = r.round;
      if (r.event) events.push(`${r.event.kind}@${now}`);
    }
    expect(events).toEqual(["caught@700"]);
    expect(round.window).toEqual([{ success: true, captureRatio: 700 / 7000 }]);
  });
});
