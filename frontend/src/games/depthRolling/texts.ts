// Texts and tables of the depth-rolling rules: power-ups, pickup radii,
// failure labels and toasts.
import type { DepthRollingPowerUpKind } from "./levels";
import type { DepthRollingAssistance, DepthRollingFailureKind } from "./state";

export const depthRollingPowerUpKinds: readonly DepthRollingPowerUpKind[] = Object.freeze([
  "shield",
  "magnet",
  "slowTime",
  "airStabilizer",
  "multiplier",
]);

export const depthRollingPowerUps: Readonly<Record<DepthRollingPowerUpKind, { label: string; detail: string }>> =
  Object.freeze({
    shield: { label: "能量护盾", detail: "抵挡下一次尖刺伤害" },
    magnet: { label: "金币磁场", detail: "扩大金币收集范围 6 秒" },
    slowTime: { label: "时间缓流", detail: "潮汐机械减速 4 秒" },
    airStabilizer: { label: "空中稳定器", detail: "跳跃横向控制增强 7 秒" },
    multiplier: { label: "能量核心", detail: "Combo 得分翻倍 8 秒" },
  });

/** Active milliseconds each power-up lasts; the shield lasts until it is used. */
export const depthRollingPowerUpDurations: Readonly<Record<DepthRollingPowerUpKind, number>> = Object.freeze({
  shield: Number.POSITIVE_INFINITY,
  magnet: 6000,
  slowTime: 4000,
  airStabilizer: 7000,
  multiplier: 8000,
});

export interface DepthRollingPickupRadii {
  coin: number;
  magnetCoin: number;
  powerUp: number;
  heart: number;
  /** Vertical tolerance for coins and the heart. */
  coinVertical: number;
  powerUpVertical: number;
}

const pickupRadii: Readonly<Record<DepthRollingAssistance, Readonly<DepthRollingPickupRadii>>> = Object.freeze({
  standard: Object.freeze({ coin: 1.8, magnetCoin: 5.5, powerUp: 1.75, heart: 1.9, coinVertical: 2.2, powerUpVertical: 2.25 }),
  assisted: Object.freeze({ coin: 2.5, magnetCoin: 6.2, powerUp: 2.4, heart: 2.6, coinVertical: 2.2, powerUpVertical: 2.25 }),
});

/** Horizontal pickup radii and vertical tolerances by the collection assistance setting. */
export function depthRollingPickupRadii(assistance: DepthRollingAssistance): Readonly<DepthRollingPickupRadii> {
  return pickupRadii[assistance] ?? pickupRadii.standard;
}

/** Titles of the recovery overlay. */
export const depthRollingFailureLabels: Readonly<Record<DepthRollingFailureKind, string>> = Object.freeze({
  water: "坠入海面",
  spike: "触碰尖刺",
});

export const depthRollingToasts = Object.freeze({
  powerUpEnded: (label: string) => `${label} 已结束`,
  powerUpActivated: (label: string) => `${label} 已激活`,
  combo: (combo: number, multiplier: number) => `${combo} COMBO · ${multiplier}×`,
  checkpoint: (grade: string, bonus: number) => `检查点 ${grade} 级 · +${bonus}`,
  perfectTakeoff: (multiplier: number) => `完美起跳 · ${multiplier}×`,
  nearMiss: (multiplier: number) => `极限闪避 · ${multiplier}×`,
  shieldAbsorbed: "能量护盾吸收冲击",
});

/** Pause reasons the frame step raises itself. */
export const depthRollingFramePauseReasons = Object.freeze({
  hidden: "已切换到后台",
  inputLost: "输入中断，请连接并校准后继续",
});
