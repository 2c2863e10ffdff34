import { describe, expect, it } from "vitest";
import {
  buildBrickWall,
  circleHitsRect,
  keepHalfBalls,
  newPaddleRound,
  paddleCenter,
  paddleWidths,
  shiftPaddleDeadlines,
  splitBalls,
  stepPaddle,
  type Ball,
  type PaddleRound,
  type PowerUpType,
} from "./rules";

const ball = (id: string, vx = 21, vy = -27): Ball => ({ id, x: 50, y: 50, vx, vy, fast: false });
const balls = (n: number) => Array.from({ length: n }, (_, i) => ball(`b${i + 1}`));
const ids = () => {
  let n = 0;
  return () => `c${(n += 1)}`;
};

/** A round past its serve with one ball placed and no bricks in its way. */
function playing(fields: Partial<PaddleRound> = {}): PaddleRound {
  const round = newPaddleRound(1, 0);
  return { ...round, serveUntil: 0, bricks: round.bricks.map((b) => ({ ...b, broken: b.row > 0 ? true : b.broken })), ...fields };
}

describe("brick wall", () => {
  it("lays fifty bricks with eight power-ups that move five bricks on per wall", () => {
    const first = buildBrickWall(1);
    expect(first).toHaveLength(50);
    expect(first[13]).toMatchObject({ row: 1, column: 3, width: 8.035, height: 4.8 });
    expect(first[13]!.x).toBeCloseTo(6 + 8.885 * 3, 10);
    expect(first[13]!.y).toBeCloseTo(11.5 + 6.2, 10);
    const powered = (n: number) => buildBrickWall(n).flatMap((b, i) => (b.powerUp ? [i] : []));
    expect(powered(1)).toEqual([3, 9, 15, 21, 28, 34, 41, 47]);
    expect(powered(2)).toEqual([4, 10, 16, 23, 29, 36, 42, 48]);
    expect(buildBrickWall(2)[48]!.powerUp).toBe("widePaddle");
  });

  it.each([
    [{ x: 0, y: 0, radius: 1 }, { x: 1, y: -5, width: 2, height: 10 }, true],
    [{ x: 0, y: 0, radius: 1 }, { x: 1.01, y: -5, width: 2, height: 10 }, false],
    [{ x: 0, y: 0, radius: 1.45 }, { x: 1, y: 1, width: 2, height: 2 }, true],
    [{ x: 0, y: 0, radius: 1.4 }, { x: 1, y: 1, width: 2, height: 2 }, false],
    [{ x: 2, y: 2, radius: 0.1 }, { x: 1, y: 1, width: 2, height: 2 }, true],
  ])("circle %o hits %o: %s", (circle, rect, hit) => {
    expect(circleHitsRect(circle, rect)).toBe(hit);
  });
});

describe("ball power-ups", () => {
  it.each([
    [1, ["b1", "c1"]],
    [2, ["b1", "c1", "b2", "c2"]],
    [4, ["b1", "c1", "b2", "c2", "b3", "b4"]],
    [5, ["b1", "c1", "b2", "b3", "b4", "b5"]],
    [6, ["b1", "b2", "b3", "b4", "b5", "b6"]],
  ])("multiball with %i balls keeps every ball: %o", (n, order) => {
    expect(splitBalls(balls(n), 6, ids()).map((b) => b.id)).toEqual(order);
  });

  it("copies with vx negated (18 from 0) and vy × 0.96", () => {
    const [, copy] = splitBalls([ball("b1", 21, -27)], 6, ids());
    expect(copy).toMatchObject({ vx: -21, vy: -27 * 0.96 });
    expect(splitBalls([ball("b1", 0, 10)], 6, ids())[1]!.vx).toBe(18);
  });

  it.each([
    [1, ["b1"]],
    [2, ["b1"]],
    [5, ["b1", "b3", "b5"]],
    [6, ["b1", "b3", "b5"]],
  ])("halving %i balls keeps %o", (n, kept) => {
    expect(keepHalfBalls(balls(n)).map((b) => b.id)).toEqual(kept);
  });
});

/** One frame in which a power-up of `type` is caught at the paddle's centre. */
function catchPowerUp(round: PaddleRound, type: PowerUpType, now: number): PaddleRound {
  return stepPaddle({ ...round, powerUps: [{ id: `p-${now}`, x: 50, y: 90, type }] }, 0.001, 0, now).round;
}

describe("caught power-ups", () => {
  it("speeds every ball by 1.2, stopping at ±58", () => {
    let round = playing({ balls: [{ ...ball("b1"), y: 60 }] });
    round = catchPowerUp(round, "speed", 10);
    round = catchPowerUp(round, "speed", 20);
    expect(round.balls[0]!.vx).toBeCloseTo(30.24, 10);
    expect(round.balls[0]!.vy).toBeCloseTo(-38.88, 10);
    expect(round.balls[0]!.fast).toBe(true);
    for (let i = 0; i < 5; i += 1) round = catchPowerUp(round, "speed", 30 + i);
    expect(round.balls[0]!.vx).toBe(58);
    expect(round.balls[0]!.vy).toBe(-58);
    expect(round.toast).toBe("弹球加速");
  });

  it("ends a wide paddle on shrink; the narrow paddle lasts 10 s of unpaused time", () => {
    const w = paddleWidths(1);
    expect(w).toEqual({ base: 19, narrow: 19 * 0.58, wide: 28 });
    let round = catchPowerUp(playing({ balls: [{ ...ball("b1"), y: 60 }] }), "widePaddle", 100);
    round = stepPaddle(round, 0.001, 0, 200).round;
    expect(round.paddleWidth).toBe(28);
    round = catchPowerUp(round, "shrinkPaddle", 300);
    expect(round.wideUntil).toBe(0);
    round = stepPaddle(round, 0.001, 0, 400).round;
    expect(round.paddleWidth).toBeCloseTo(11.02, 10);
    round = shiftPaddleDeadlines(round, 5000); // a 5 s pause
    round = stepPaddle(round, 0.001, 0, 15200).round;
    expect(round.paddleWidth).toBeCloseTo(11.02, 10);
    round = stepPaddle(round, 0.001, 0, 15300).round;
    round = stepPaddle(round, 0.001, 0, 15310).round;
    expect(round.paddleWidth).toBe(19);
  });

  it("shows the toast for 2200 ms", () => {
    let round = catchPowerUp(playing({ balls: [{ ...ball("b1"), y: 60 }] }), "multiball", 1000);
    expect(round.balls).toHaveLength(2);
    expect(round.toast).toBe("多球分裂");
    round = stepPaddle(round, 0.001, 0, 3199).round;
    expect(round.toast).toBe("多球分裂");
    round = stepPaddle(round, 0.001, 0, 3200).round;
    expect(round.toast).toBe("");
  });
});

describe("paddle and balls", () => {
  it.each([
    [0, 19, 50],
    [25, 19, 89.5],
    [-40, 19, 10.5],
    [12.5, 28, 50 + 0.5 * 35],
  ])("yaw %f with width %f centres the paddle at %f", (yaw, width, centre) => {
    expect(paddleCenter(yaw, 25, width)).toBeCloseTo(centre, 10);
  });

  it.each([
    [50, 21],
    [50 + 9.5, 31],
    [50 - 9.5, 11],
  ])("a ball meeting the paddle at x %f leaves with vx %f", (x, vx) => {
    const round = playing({ balls: [{ id: "b1", x, y: 88.6, vx: 21, vy: 27, fast: false }] });
    const next = stepPaddle(round, 0.00001, 0, 10).round;
    expect(next.balls[0]!.y).toBe(88.4);
    expect(next.balls[0]!.vy).toBe(-27);
    expect(next.balls[0]!.vx).toBeCloseTo(vx, 3);
  });

  it("holds the balls on the paddle while serving", () => {
    const round = newPaddleRound(1, 1000);
    const next = stepPaddle(round, 0.05, 10, 2000).round;
    expect(next.balls[0]).toMatchObject({ x: paddleCenter(10, 25, 19), y: 84 });
    expect(next.serveUntil).toBe(2500);
  });

  it("with the head held still loses after one brick", () => {
    let round = newPaddleRound(1, 0);
    let now = 0;
    let lost = false;
    for (let i = 0; i < 2000 && !lost; i += 1) {
      now += 1000 / 60;
      const r = stepPaddle(round, 1 / 60, 0, now);
      round = r.round;
      lost = r.lost;
    }
    expect(lost).toBe(true);
    expect(round.broken).toBe(1);
    expect(round.balls).toHaveLength(0);
  });

  it("ends when the last ball is lost while a power-up still falls", () => {
    const round = playing({
      balls: [{ id: "b1", x: 10, y: 100.9, vx: 0, vy: 27, fast: false }],
      powerUps: [{ id: "p1", x: 80, y: 40, type: "multiball" }],
    });
    const r = stepPaddle(round, 0.05, 0, 10);
    expect(r.lost).toBe(true);
    expect(r.round.powerUps).toHaveLength(1);
  });

  it("builds wall 2 once every brick is broken", () => {
    const round = playing({
      bricks: buildBrickWall(1).map((b, i) => ({ ...b, broken: i !== 0 })),
      balls: [{ id: "b1", x: 10, y: 17.8, vx: 0, vy: -27, fast: false }],
    });
    const r = stepPaddle(round, 0.01, 0, 10);
    expect(r.broken).toBe(1);
    expect(r.round.wallNumber).toBe(2);
    expect(r.round.bricks.filter((b) => b.broken)).toHaveLength(0);
    expect(r.round.bricks[4]!.powerUp).toBe("multiball");
  });
});
