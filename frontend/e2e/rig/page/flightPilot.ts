// A closed-loop head for the flight race: each frame it reads where the
// aircraft is and where the next gate is, and turns and nods the head
// (within the comfort range) to fly the course towards that gate. It aims
// at a point on the course a little ahead of the aircraft, never past the
// gate it is flying to, and holds the course's height.
import type { AngleTriple, ComfortRange } from "../../../src/input/types";
import { nextCheckpointIndex, type RaceGate } from "../../../src/games/flightRace/rules";
import { nearestRoutePoint, routeCheckpoints, routeLength, routePointAt, type FlightTerrainId } from "../../../src/games/world/index";
import type { FlightWatch } from "../../../src/games/flightRace/ValleyFlightGame";

/** What the pilot reads of the flight each frame. */
export interface PilotView {
  x: number;
  y: number;
  z: number;
  heading: number;
  verticalVelocity: number;
  checkpointsPassed: number;
}

export interface PilotCourse {
  terrain: FlightTerrainId;
  gates: readonly RaceGate[];
  routeLength: number;
  comfortRange: Pick<ComfortRange, "yawLeft" | "yawRight" | "pitchUp" | "pitchDown">;
}

/** Metres along the course between the aircraft and the point it aims at. */
export const pilotLookaheadMeters = 180;
const yawPerRadian = 60;
const pitchPerMeter = 0.9;
const pitchPerMeterPerSecond = 0.6;

const wrapAngle = (a: number): number => Math.atan2(Math.sin(a), Math.cos(a));
const clamp = (v: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, v));

/** The point the pilot aims at: on the course ahead of the aircraft, never far past the gate it flies to. */
export function pilotTarget(view: PilotView, course: PilotCourse): { x: number; y: number; z: number } {
  const n = course.gates.length;
  const from = course.gates[view.checkpointsPassed % n]!.progress;
  const to = course.gates[nextCheckpointIndex(view.checkpointsPassed, n)]!.progress;
  const span = to > from ? to - from : to + 1 - from;
  // Progress since the last gate passed, in (-0.5, 0.5] laps.
  const here = nearestRoutePoint(view.x, view.z, course.terrain).progress - from;
  const since = here - Math.round(here);
  const ahead = pilotLookaheadMeters / course.routeLength;
  return routePointAt(from + Math.min(since + ahead, span + ahead / 3), course.terrain);
}

/** The head pose that steers towards the target, in degrees, within the comfort range. */
export function pilotHead(view: PilotView, course: PilotCourse): AngleTriple {
  const t = pilotTarget(view, course);
  const error = wrapAngle(Math.atan2(t.x - view.x, -(t.z - view.z)) - view.heading);
  const r = course.comfortRange;
  const yaw = clamp(error * yawPerRadian, -r.yawLeft, r.yawRight);
  const pitch = clamp((t.y - view.y) * pitchPerMeter - view.verticalVelocity * pitchPerMeterPerSecond, -r.pitchDown, r.pitchUp);
  return { yaw, pitch, roll: 0 };
}

/** What the rig reports of the piloted flight: the race state the game keeps. */
export interface PilotStatus {
  frames: number;
  phase: string;
  checkpointsPassed: number;
  gatesTimed: number[];
  crashes: number;
  x: number;
  y: number;
  z: number;
}

/**
 * The game screen's flight watcher that flies the head: after every frame it
 * reads the flight and holds the head pose for the next one.
 */
export function flightPilot(hold: (angles: AngleTriple | null) => void, comfortRange: PilotCourse["comfortRange"]) {
  let status: PilotStatus = { frames: 0, phase: "idle", checkpointsPassed: 0, gatesTimed: [], crashes: 0, x: 0, y: 0, z: 0 };
  const courses = new Map<FlightTerrainId, PilotCourse>();
  const courseOf = (terrain: FlightTerrainId): PilotCourse => {
    let course = courses.get(terrain);
    if (!course) {
      course = { terrain, gates: routeCheckpoints(terrain), routeLength: routeLength(terrain), comfortRange };
      courses.set(terrain, course);
    }
    return course;
  };
  const watchFlight = (view: FlightWatch) => {
    const f = view.flight;
    status = {
      frames: status.frames + 1,
      phase: view.phase,
      checkpointsPassed: f.checkpointsPassed,
      gatesTimed: f.gateTimes.map((g) => g.passed),
      crashes: f.crashes,
      x: f.x,
      y: f.y,
      z: f.z,
    };
    // Steers only a race in flight; otherwise the head rests facing ahead.
    hold(view.mode === "race" && view.phase === "playing" ? pilotHead(f, courseOf(view.terrain)) : { yaw: 0, pitch: 0, roll: 0 });
  };
  return { watchFlight, status: () => status };
}
