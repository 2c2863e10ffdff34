// The per-frame overlay rules of the flight HUD: where the off-screen
// target arrow sits, how strongly the altitude vignette glows, and where
// the head-signal circle moves; and the navigation cue's texts.
import { clamp } from "../../math";
import type { RaceNavigation } from "./guidance";

export interface ArrowInput {
  /** The target in normalised device coordinates. */
  ndcX: number;
  ndcY: number;
  /** The target lies at or behind the camera plane. */
  behind: boolean;
  /** Signed turn from the aircraft's heading to the target's bearing. */
  turn: number;
  playing: boolean;
  mapExpanded: boolean;
  width: number;
  height: number;
}

export interface ArrowPlacement {
  visible: boolean;
  left: number;
  top: number;
  angle: number;
}

/** The arrow's place and direction on a W × H canvas. */
export function targetArrowPlacement(a: ArrowInput): ArrowPlacement {
  const W = a.width;
  const H = a.height;
  const visible = a.playing && (a.behind || Math.abs(a.ndcX) > 0.86 || Math.abs(a.ndcY) > 0.72);
  const rawLeft = a.behind ? (a.turn < 0 ? 52 : W - 52) : ((a.ndcX + 1) * W) / 2;
  const rawTop = a.behind ? 0.52 * H : ((1 - a.ndcY) * H) / 2;
  let left = clamp(rawLeft, 52, Math.max(52, W - 52));
  let top = clamp(rawTop, 150, Math.max(150, H - 125));
  if (a.mapExpanded && left > W - 245 && top < 350) top = Math.min(350, H - 125);
  if (left < 330 && top < 230) top = Math.min(230, H - 125);
  return { visible, left, top, angle: Math.atan2(rawTop - H / 2, rawLeft - W / 2) };
}

/** Opacity of the altitude vignette at warning level L and `seconds` of frame time. */
export function altitudeVignetteOpacity(level: number, seconds: number): number {
  const L = clamp(level, 0, 1);
  if (L <= 0) return 0;
  const k = 0.55 + (2.2 - 0.55) * L ** 0.8;
  const pulse = 0.5 + 0.5 * Math.sin(2 * Math.PI * k * seconds);
  return L * (0.42 + 0.58 * L) * (0.45 + 0.55 * pulse) * 0.72;
}

/** Pixel offset of the head-signal circle for a command on a W × H canvas. */
export function headSignalOffset(command: { horizontal: number; vertical: number }, width: number, height: number): { x: number; y: number } {
  return { x: command.horizontal * Math.min(0.29 * width, 360), y: -command.vertical * Math.min(0.24 * height, 205) };
}

export function navigationWarning(n: RaceNavigation): boolean {
  return n.missedCheckpoint || n.wrongWay || n.offRoute;
}

export function navigationCue(n: RaceNavigation): string {
  if (n.missedCheckpoint) return "跳过路段 · 返回未完成区域";
  if (n.wrongWay) return "正在逆行 · 转回比赛方向";
  if (n.offRoute) return "偏离航线 · 跟随箭头返回";
  if (Math.abs(n.horizontalAngleRadians) > 0.3) return n.horizontalAngleRadians > 0 ? "准备右转" : "准备左转";
  return "沿地形前进 · 留意下一个弯道";
}

export function altitudeCueText(n: RaceNavigation): string {
  if (n.altitudeCue === "level") return "高度已对准";
  return `${n.altitudeCue === "climb" ? "需要爬升" : "需要下降"} ${Math.round(Math.abs(n.verticalDifferenceMeters))} m`;
}
