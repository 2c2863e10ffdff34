// Test and benchmark helpers: a scripted head that steers the ball along a
// level (towards pads, around spike rows), and a loop that plays frames.
import type { AngleTriple, ComfortRange } from "../../input/types";
import { depthRollingTrackProfileAt } from "./geometry";
import type { DepthRollingLevel } from "./levels";
import type { DepthRollingEvent, DepthRollingRun } from "./state";
import { depthRollingFrameStep, type DepthRollingFrameInput } from "./step";

/** Head yaw (degrees) that gives the lateral command `lateral` under the run's comfort range. */
export function yawForLateral(lateral: number, comfort: ComfortRange, headRangePercent: number): number {
  const r = Math.min(100, Math.max(45, headRangePercent)) / 100;
  const limit = Math.max(5, r * (lateral > 0 ? comfort.yawLeft : comfort.yawRight));
  return -Math.max(-1, Math.min(1, lateral)) * limit;
}

function spikeSafeX(level: DepthRollingLevel, z: number, base: number, half: number): number {
  const rows = level.obstacles.filter((item) => item.kind === "spike" && Math.abs(item.z - z) < 0.5);
  if (rows.length === 0) return base;
  let best = base;
  let bestScore = -Infinity;
  for (let x = base - half; x <= base + half + 1e-9; x += 0.1) {
    const clearance = Math.min(...rows.map((spike) => Math.abs(spike.x - x)));
    const score = Math.min(clearance, 3.2) - 0.05 * Math.abs(x - base);
    if (score > bestScore) {
      bestScore = score;
      best = x;
    }
  }
  return best;
}

/** Where the scripted head wants the ball: on the next pad's line, else the deck centre clear of spikes. */
export function scriptedTargetX(level: DepthRollingLevel, ballZ: number): number {
  const pad = level.bouncePads.find((item) => item.z > ballZ - 0.5 && item.z - ballZ < 40);
  if (pad) return pad.x;
  const ahead = ballZ + 8;
  const profile = depthRollingTrackProfileAt(level, ahead) ?? depthRollingTrackProfileAt(level, ballZ);
  const base = profile?.centerX ?? 0;
  const half = profile ? Math.max(0, profile.width / 2 - 1.6) : 0;
  const spike = level.obstacles.find((item) => item.kind === "spike" && item.z > ballZ - 1 && item.z - ballZ < 24);
  const ledge = level.elevatedLedges.find((item) => item.startZ - 12 < ballZ && ballZ < item.endZ + 2);
  let target = spike ? spikeSafeX(level, spike.z, base, half) : base;
  // Keep off the ledges' ramps: they stand on the outer edge, so stay on the inner side.
  if (ledge && Math.abs(target - ledge.centerX) < ledge.width / 2 + 1.6) {
    target = ledge.centerX + Math.sign(base - ledge.centerX || 1) * (ledge.width / 2 + 1.6);
  }
  return target;
}

/** Head angles of the scripted pilot for the run's current ball. */
export function scriptedHeadAngles(run: DepthRollingRun): AngleTriple {
  const { ball, level } = run;
  const target = scriptedTargetX(level, ball.z);
  const lateral = Math.max(-1, Math.min(1, (target - ball.x) * 0.7 - ball.vx * 0.06));
  const yaw = Math.abs(lateral) < 0.05 ? 0 : yawForLateral(lateral, run.comfortRange, run.settings.headRangePercent);
  return { yaw, pitch: 0, roll: 0 };
}

export interface PlayOptions {
  frameMs?: number;
  maxFrames?: number;
  /** Head angles per frame; defaults to the scripted pilot. */
  head?: (run: DepthRollingRun, frame: number) => AngleTriple | null;
  input?: Partial<DepthRollingFrameInput>;
  /** Stop when this returns true (checked after every frame). */
  until?: (run: DepthRollingRun) => boolean;
}

/** Plays frames until the level is finished (or `until`), collecting every event. */
export function playFrames(run: DepthRollingRun, options: PlayOptions = {}): DepthRollingEvent[] {
  const frameMs = options.frameMs ?? 1000 / 60;
  const maxFrames = options.maxFrames ?? 60 * 60 * 10;
  const head = options.head ?? scriptedHeadAngles;
  const until = options.until ?? ((item: DepthRollingRun) => item.state === "complete" || item.state === "levelComplete");
  const events: DepthRollingEvent[] = [];
  for (let frame = 0; frame < maxFrames; frame += 1) {
    const result = depthRollingFrameStep(run, frameMs, {
      angles: head(run, frame),
      ready: true,
      streamReady: true,
      pageVisible: true,
      ...options.input,
    });
    events.push(...result.events);
    if (until(run)) break;
  }
  return events;
}
