// The five aircraft of the flight race and the mapping from head pose to a
// flight command. The ids, collision bodies and spheres live with the valley
// world (../world), which the collision tests share.
import { clamp } from "../../math";
import type { ComfortRange } from "../../input/types";
import type { AircraftId } from "../world/index";

export type { AircraftId } from "../world/index";

export interface AircraftSpec {
  id: AircraftId;
  label: string;
  subtitle: string;
  /** Constant airspeed, m/s. */
  speed: number;
  /** Agility shown as a bar on the setup screen, 0 to 1. */
  handling: number;
  /** 1 (easiest) to 5; also the record's `config.difficulty`. */
  difficulty: number;
  inputDelayMs: number;
  /** Rate of the command's first-order response, 1/s. */
  responseRate: number;
  /** Heading rate at full horizontal command, rad/s. */
  turnRate: number;
  /** Vertical speed at full vertical command, m/s. */
  climbRate: number;
  /** Bank at full horizontal command, rad. */
  maximumBank: number;
  cameraDistance: number;
  cameraHeight: number;
}

export const aircraftCatalogue: Readonly<Record<AircraftId, AircraftSpec>> = {
  twinProp: {
    id: "twinProp",
    label: "轻型螺旋桨飞机",
    subtitle: "上单翼轻型教练机，红白涂装与双叶螺旋桨",
    speed: 66,
    handling: 0.74,
    difficulty: 2,
    inputDelayMs: 127,
    responseRate: 6.3,
    turnRate: 0.92,
    climbRate: 31,
    maximumBank: 0.56,
    cameraDistance: 27,
    cameraHeight: 9.5,
  },
  helicopter: {
    id: "helicopter",
    label: "轻型直升机",
    subtitle: "轻型多用途直升机，主旋翼与尾桨",
    speed: 48,
    handling: 0.9,
    difficulty: 2,
    inputDelayMs: 100,
    responseRate: 7.65,
    turnRate: 1.1,
    climbRate: 36,
    maximumBank: 0.42,
    cameraDistance: 24,
    cameraHeight: 8.5,
  },
  jetliner: {
    id: "jetliner",
    label: "双发喷气式飞机",
    subtitle: "宽体双发客机，速度快、转弯半径大",
    speed: 90,
    handling: 0.43,
    difficulty: 4,
    inputDelayMs: 207,
    responseRate: 3.9375,
    turnRate: 0.76,
    climbRate: 26,
    maximumBank: 0.46,
    cameraDistance: 34,
    cameraHeight: 11.5,
  },
  fighter: {
    id: "fighter",
    label: "战斗机",
    subtitle: "现代喷气战机，极速高敏、容错最低",
    speed: 112,
    handling: 0.98,
    difficulty: 5,
    inputDelayMs: 73,
    responseRate: 9.45,
    turnRate: 1.35,
    climbRate: 49,
    maximumBank: 0.9,
    cameraDistance: 29,
    cameraHeight: 8.5,
  },
  seaplane: {
    id: "seaplane",
    label: "水上飞机",
    subtitle: "速度温和，动作平顺",
    speed: 57,
    handling: 0.67,
    difficulty: 1,
    inputDelayMs: 153,
    responseRate: 5.2875,
    turnRate: 0.82,
    climbRate: 28,
    maximumBank: 0.5,
    cameraDistance: 27,
    cameraHeight: 9.5,
  },
};

/** The order in which the setup screen lists the aircraft. */
export const aircraftOrder: readonly AircraftId[] = ["twinProp", "helicopter", "jetliner", "fighter", "seaplane"];

/** The speed shown to the user, whole km/h. */
export const aircraftSpeedKmh = (id: AircraftId): number => Math.round(aircraftCatalogue[id].speed * 3.6);

/** Each axis in −1..1: positive horizontal turns right, positive vertical climbs. */
export interface FlightCommand {
  horizontal: number;
  vertical: number;
}

export const zeroFlightCommand: Readonly<FlightCommand> = Object.freeze({ horizontal: 0, vertical: 0 });

/** One head angle (degrees) as a command axis: the side's comfort value scaled by the head range, at least 5°. */
export function normalizeControlAxis(angle: number, negativeRange: number, positiveRange: number, rangePercent: number): number {
  const scale = clamp(rangePercent, 45, 100) / 100;
  const range = angle < 0 ? negativeRange : positiveRange;
  return clamp(angle / Math.max(5, range * scale), -1, 1);
}

/** Head yaw turns, head pitch climbs or dives; no dead zone, roll unused. */
export function mapHeadPoseToFlightControl(
  angles: { yaw: number; pitch: number },
  comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight" | "pitchUp" | "pitchDown">,
  rangePercent: number,
): FlightCommand {
  return {
    horizontal: normalizeControlAxis(angles.yaw, comfortRange.yawLeft, comfortRange.yawRight, rangePercent),
    vertical: normalizeControlAxis(angles.pitch, comfortRange.pitchDown, comfortRange.pitchUp, rangePercent),
  };
}

/** Moves a command toward its target with alpha = 1 − exp(−rate·dt) (rate at least 0.1/s, dt at least 0). */
export function smoothFlightCommand(command: FlightCommand, target: FlightCommand, responseRate: number, dtSeconds: number): FlightCommand {
  const alpha = 1 - Math.exp(-Math.max(0.1, responseRate) * Math.max(0, dtSeconds));
  return {
    horizontal: command.horizontal + (target.horizontal - command.horizontal) * alpha,
    vertical: command.vertical + (target.vertical - command.vertical) * alpha,
  };
}
