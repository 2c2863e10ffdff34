// The flight game's setup: the values a participant picks, the one check
// that every replayed setup goes through, the graphics presets with their
// storage and pixel-ratio rule, the route map projection, and the texts of
// the setup card.
import { clamp } from "../../math";
import { flightTerrainCatalogue, flightTerrainIds, routeLength, routePointAt, type FlightTerrainId } from "../world/index";
import { aircraftCatalogue, aircraftOrder, type AircraftId } from "./aircraft";
import type { FlightMode } from "./flightModel";

export interface ValleyFlightSetup {
  flightMode: FlightMode;
  terrain: FlightTerrainId;
  aircraft: AircraftId;
  rangePercent: number;
}

export const terrainOrder: readonly FlightTerrainId[] = flightTerrainIds;

export const defaultFlightSetup: Readonly<ValleyFlightSetup> = Object.freeze({ flightMode: "race", terrain: "alpine", aircraft: "twinProp", rangePercent: 75 });

/** A head range snapped into 55–90 in steps of 5; the default for anything that is not a finite number. */
export function snapRangePercent(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return defaultFlightSetup.rangePercent;
  return clamp(Math.round(value / 5) * 5, 55, 90);
}

/**
 * The setup a replay (or a stored record) asks for, made safe: unknown
 * terrains and aircraft and other flight modes take the defaults, the range
 * is snapped. Used by the result screen's replay and the game's intake.
 */
export function validateFlightSetup(raw: unknown): ValleyFlightSetup {
  const o = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const terrain = typeof o.terrain === "string" && (terrainOrder as readonly string[]).includes(o.terrain) ? (o.terrain as FlightTerrainId) : defaultFlightSetup.terrain;
  const aircraft = typeof o.aircraft === "string" && (aircraftOrder as readonly string[]).includes(o.aircraft) ? (o.aircraft as AircraftId) : defaultFlightSetup.aircraft;
  const flightMode: FlightMode = o.flightMode === "race" || o.flightMode === "free" ? o.flightMode : defaultFlightSetup.flightMode;
  return { flightMode, terrain, aircraft, rangePercent: snapRangePercent(o.rangePercent) };
}

// ---------------------------------------------------------------------------
// Graphics presets

export type GraphicsPresetId = "smooth" | "balanced" | "detailed";

export interface GraphicsPreset {
  label: string;
  description: string;
  minRatio: number;
  maxRatio: number;
  maxPixels: number;
  shadowSize: number;
}

export const graphicsPresetOrder: readonly GraphicsPresetId[] = ["smooth", "balanced", "detailed"];

export const graphicsPresets: Readonly<Record<GraphicsPresetId, GraphicsPreset>> = {
  smooth: { label: "流畅", description: "减少画面开销", minRatio: 1, maxRatio: 1.25, maxPixels: 3686400, shadowSize: 1024 },
  balanced: { label: "均衡", description: "清晰度与流畅度兼顾", minRatio: 1.25, maxRatio: 1.5, maxPixels: 6220800, shadowSize: 2048 },
  detailed: { label: "精细", description: "更细致的近景与阴影", minRatio: 1.75, maxRatio: 2, maxPixels: 14745600, shadowSize: 4096 },
};

export const graphicsPresetStorageKey = "zuzu.valley-flight.graphics.v1";

type PresetStorage = Pick<Storage, "getItem" | "setItem">;

/** The stored preset, else `fallback` (the lightest one where the page draws on the CPU). */
export function readGraphicsPreset(storage: PresetStorage | null | undefined, fallback: GraphicsPresetId = "balanced"): GraphicsPresetId {
  try {
    const value = storage?.getItem(graphicsPresetStorageKey);
    return value && (graphicsPresetOrder as readonly string[]).includes(value) ? (value as GraphicsPresetId) : fallback;
  } catch {
    return fallback;
  }
}

export function saveGraphicsPreset(storage: PresetStorage | null | undefined, id: GraphicsPresetId): void {
  try {
    storage?.setItem(graphicsPresetStorageKey, id);
  } catch {
    // A full or refused storage only loses the choice.
  }
}

const atLeastOne = (v: number, fallback = 1) => (Number.isFinite(v) ? Math.max(1, v) : fallback);

/** Pixel ratio and shadow map size of a preset for a canvas of width × height CSS pixels. */
export function graphicsPixelRatio(
  presetId: GraphicsPresetId,
  width: number,
  height: number,
  devicePixelRatio: number,
  maxTextureSize = 8192,
): { pixelRatio: number; shadowSize: number } {
  const preset = graphicsPresets[presetId] ?? graphicsPresets.balanced;
  const w = atLeastOne(width);
  const h = atLeastOne(height);
  const dpr = atLeastOne(devicePixelRatio);
  const limit = atLeastOne(maxTextureSize, 8192);
  const pixelRatio = Math.min(clamp(dpr, preset.minRatio, preset.maxRatio), Math.sqrt(preset.maxPixels / (w * h)), limit / w, limit / h);
  return { pixelRatio, shadowSize: Math.min(preset.shadowSize, limit) };
}

/** The square size of the water's mirror targets for a shadow size. */
export const mirrorTargetSize = (shadowSize: number): number => clamp(shadowSize / 4, 256, 1024);

// ---------------------------------------------------------------------------
// Route map

interface MapFrame {
  cx: number;
  cz: number;
  scale: number;
}
const mapFrames = new Map<FlightTerrainId, MapFrame>();

function mapFrame(terrain: FlightTerrainId): MapFrame {
  const known = mapFrames.get(terrain);
  if (known) return known;
  let minX = Infinity;
  let maxX = -Infinity;
  let minZ = Infinity;
  let maxZ = -Infinity;
  for (let i = 0; i < 256; i += 1) {
    const p = routePointAt(i / 256, terrain);
    minX = Math.min(minX, p.x);
    maxX = Math.max(maxX, p.x);
    minZ = Math.min(minZ, p.z);
    maxZ = Math.max(maxZ, p.z);
  }
  const frame = { cx: (minX + maxX) / 2, cz: (minZ + maxZ) / 2, scale: 166 / Math.max(maxX - minX, maxZ - minZ, 1e-6) };
  mapFrames.set(terrain, frame);
  return frame;
}

/** A world point on the 200 × 200 route map (−z at the top). */
export function minimapPoint(point: { x: number; z: number }, terrain: FlightTerrainId): { x: number; y: number } {
  const f = mapFrame(terrain);
  return { x: 100 + (point.x - f.cx) * f.scale, y: 100 + (point.z - f.cz) * f.scale };
}

/** The route as 161 map points (the last repeats the first). */
export function minimapRoute(terrain: FlightTerrainId): { x: number; y: number }[] {
  return Array.from({ length: 161 }, (_, i) => minimapPoint(routePointAt(i / 160, terrain), terrain));
}

export const polylinePoints = (points: readonly { x: number; y: number }[]): string => points.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(" ");

// ---------------------------------------------------------------------------
// Setup card texts

export const percentText = (value: number, maximum: number): string => `${Math.round((value / maximum) * 100)}%`;

/** The head range a pointer at `x` sets on a slider from `left` of `width` pixels. */
export function rangeFromPointer(x: number, left: number, width: number): number {
  const fraction = clamp((x - left) / Math.max(1, width), 0, 1);
  return Math.round((55 + 35 * fraction) / 5) * 5;
}

export interface StartReadinessInput {
  startPending: boolean;
  streamReady: boolean;
  calibrated: boolean;
  modelReady: boolean;
  mode: FlightMode;
  terrain: FlightTerrainId;
  aircraft: AircraftId;
}

export function startReadinessText(s: StartReadinessInput): string {
  const first = s.startPending
    ? "场景载入完成后进行 3 秒发令倒计时"
    : !s.streamReady
      ? "等待输入连接"
      : !s.calibrated
        ? "请先校准中立位，再开始飞行"
        : !s.modelReady
          ? "正在载入所选飞机"
          : "已就绪";
  if (s.mode !== "race") return first;
  const minutes = Math.ceil((3 * routeLength(s.terrain)) / aircraftCatalogue[s.aircraft].speed / 60);
  return `${first} · 预计 ${minutes} 分钟 · 计入每次碰撞 3 秒罚时`;
}

export const airspaceNote = (): string => "空域 6.4 × 6.4 km · 离地高度上限 345 m · 碰撞后等待 3 秒，重新校准后恢复。";

export const terrainLabel = (terrain: FlightTerrainId): string => flightTerrainCatalogue[terrain].label;
