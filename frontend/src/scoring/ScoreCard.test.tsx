import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ScoreCard } from "./ScoreCard";
import { computeScore } from "./scoreModel";

afterEach(cleanup);

describe("ScoreCard", () => {
  it("shows the rounded total of a one-decimal score", () => {
    render(<ScoreCard score={computeScore({ precision: 79.96, speed: null, stability: 79.96 })} subtitle="用时 30 秒" />);
    expect(document.querySelector(".jv-score-total-num")?.textContent).toBe("80");
    expect(document.querySelector(".jv-score-grade strong")?.textContent).toBe("A");
    expect(document.querySelector(".jv-score-grade small")?.textContent).toBe("优秀");
    expect((document.querySelector(".jv-score-grade") as HTMLElement).style.getPropertyValue("--jv-grade")).toBe("var(--jv-grade-a)");
    expect(screen.getByRole("img", { name: "控制精度 80 分" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "反应速度 无数据" })).toBeTruthy();
  });

  it.each([
    // one axis: the card's total is that axis, never the one-decimal total rounded again
    [{ precision: 16.46, speed: null, stability: null }, 16.5, "16", ["16", "—", "—"]],
    [{ precision: 16.5, speed: null, stability: null }, 16.5, "17", ["17", "—", "—"]],
    [{ precision: 25.9, speed: null, stability: 70 }, 42.4, "42", ["26", "—", "70"]],
  ])("shows %o with total %s as %s", (axes, total, shown, values) => {
    const score = computeScore(axes);
    expect(score.total).toBe(total);
    render(<ScoreCard score={score} />);
    expect(document.querySelector(".jv-score-total-num")?.textContent).toBe(shown);
    expect([...document.querySelectorAll(".jv-score-axis-value")].map((e) => e.textContent)).toEqual(values);
  });

  it("shows dashes and the no-data hint when nothing could be scored", () => {
    render(<ScoreCard score={computeScore(null)} />);
    expect(document.querySelector(".jv-score-total-num")?.textContent).toBe("—");
    expect(document.querySelector(".jv-score-grade small")?.textContent).toBe("数据不足");
    expect([...document.querySelectorAll(".jv-score-axis-value")].map((e) => e.textContent)).toEqual(["—", "—", "—"]);
    expect(screen.getAllByText("本局无此项数据")).toHaveLength(3);
    expect(document.querySelectorAll(".jv-score-axis-empty")).toHaveLength(3);
  });

  it("clamps the bar width and carries the variants, title, aside and note", () => {
    const score = { ...computeScore({ precision: 50, speed: 20, stability: 70 }) };
    score.axes = { precision: 130, speed: -5, stability: 70 };
    render(<ScoreCard score={score} title="最近一次" aside={<em>附注</em>} dataNote="样本不足" compact tone="dark" />);
    const fills = [...document.querySelectorAll<HTMLElement>(".jv-score-axis-fill")].map((fill) => fill.style.width);
    expect(fills).toEqual(["100%", "0%", "70%"]);
    const card = document.querySelector(".jv-score-card")!;
    expect(card.className).toBe("jv-score-card jv-score-card-compact jv-score-card-dark");
    expect(screen.getByText("最近一次")).toBeTruthy();
    expect(screen.getByText("附注")).toBeTruthy();
    expect(document.querySelector(".jv-score-datanote")?.textContent).toBe("样本不足");
  });
});
