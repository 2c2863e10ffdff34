// Display title and headline value of a session: the result screens, the
// records list and the report name sessions the same way.
import { programByGame, programs } from "../programs";
import type { ScorableSession } from "../scoring/summaryTypes";

/** Titles of the games by the `game` id of their records. */
export const gameTitles: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(programs().flatMap((p) => (p.kind === "game" && p.game ? [[p.game, p.label]] : []))),
);

const field = (value: unknown, key: string): unknown =>
  value !== null && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;

/** Fixed decimals of a stored figure; missing or non-numeric figures read "—". */
export function fixed(value: unknown, digits: number): string {
  return typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "—";
}

export function sessionTitle(session: ScorableSession): string {
  switch (session.kind) {
    case "assessment":
      return "颈部本体感觉评估";
    case "hTrace":
      return "H 型轨迹训练";
    case "axisTracking":
      return (
        (field(session.config, "axis") === "horizontal" ? "横向" : "竖向") +
        (field(session.config, "mode") === "guided" ? "引导" : "自主") +
        "追踪"
      );
    case "figureEightTrace":
      return field(session.config, "orientation") === "horizontal" ? "横向 8 字轨迹" : "竖向 8 字轨迹";
    case "game":
      return programByGame(session.game)?.label ?? "";
    default:
      return "";
  }
}

export function sessionPrimaryValue(session: ScorableSession): string {
  const summary = session.summary;
  switch (session.kind) {
    case "assessment":
      return fixed(field(summary, "meanAbsoluteError"), 1) + "°";
    case "hTrace":
    case "figureEightTrace":
      return fixed(field(summary, "targetTimeRatio"), 0) + "%";
    case "axisTracking":
      return fixed(field(summary, "completionRate"), 0) + "%";
    case "game":
      return String(field(summary, "score") ?? "—") + " 分";
    default:
      return "";
  }
}
