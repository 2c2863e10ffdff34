// Display title and headline value of a session: the result screens, the
// records list and the report name sessions the same way.
import type { ScorableSession } from "../scoring/summaryTypes";

export const gameTitles: Readonly<Record<string, string>> = Object.freeze({
  birdCanyon: "飞鸟穿峡谷",
  paddleBall: "弹板打砖块",
  harborPilot: "海港领航",
  deepSeaRescue: "深海升降站",
  fireflyCatch: "萤火虫捕手",
  rhythmLights: "节奏点灯",
  memoryQuest: "记忆探险",
  airCombatSurvival: "空战生存",
  valleyFlight3d: "3D 山谷飞行",
  trafficRacer3d: "车辆竞速",
  depthRolling3d: "3D 纵深滚球",
  rollerCoasterTreasure3d: "3D 过山车寻宝",
  targetGuard: "靶心守门",
  alpineSki3d: "高山滑雪",
});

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
      return (session.game && Object.hasOwn(gameTitles, session.game) ? gameTitles[session.game] : "") ?? "";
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
