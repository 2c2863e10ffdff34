// What the ski screen and its scene say to each other.
import type { AlpineSkiEquipment, AlpineSkiRuntime } from "./rules";
import type { AlpineSkiCamera, AlpineSkiSuit } from "./record";

/** The ten named resources of the scene, as the user sees them. */
export const alpineSkiResourceNames = ["山石", "山壁", "天空", "林木", "人物", "雪具", "雪面颜色", "雪面纹理", "雪面反光", "雪面起伏"] as const;
export type AlpineSkiResourceName = (typeof alpineSkiResourceNames)[number];

export interface AlpineSkiAssetStatus {
  /** Every resource has settled, loaded or failed. */
  ready: boolean;
  /** The names that failed, in the order they failed. */
  failures: string[];
  /** Once everything has loaded, what the scene is still making ready (the light mode's first draws). */
  preparing?: string;
}

export interface AlpineSkiRenderState {
  runtime: AlpineSkiRuntime;
  equipment: AlpineSkiEquipment;
  suit: AlpineSkiSuit;
  camera: AlpineSkiCamera;
  viewYawDegrees: number;
  collectedCoins: ReadonlySet<string>;
  collectedPickups: ReadonlySet<string>;
  passedGates: ReadonlySet<string>;
  missedGates: ReadonlySet<string>;
  passedCheckpoints: ReadonlySet<string>;
  falling: boolean;
  /** Run time, ms: all animation follows it, so a paused run stands still. */
  now: number;
}

export interface AlpineSkiSceneHandle {
  resize(): void;
  render(state: AlpineSkiRenderState): void;
  dispose(): void;
}

export type AlpineSkiSceneFactory = (container: HTMLElement, onStatus: (status: AlpineSkiAssetStatus) => void) => AlpineSkiSceneHandle;
