// Mounting one game screen as the shell would (its programme's `load`, its
// props), with the frame driver's timing supplied by the rig: either manual
// (the test moves time) or the browser's own frames (the frame-rate
// benchmark), and the head and chest following scripted motion.
import { createRoot, type Root } from "react-dom/client";
import type { ComponentType } from "react";
import { createParticipant, createZuzuProfile } from "../../../src/data/model";
import { browserClock, browserFrames, FrameTimingProvider, type FrameSource, type FrameTiming } from "../../../src/frame/frameDriver";
import { createManualFrames, type ManualFrames } from "../../../src/frame/testing";
import type { PoseSample, ThoraxPoseSample } from "../../../src/input/types";
import { programByScreen } from "../../../src/programs";
import { setWorldSurfaceResolutionForTests } from "../../../src/games/world/valleyWorld";
import { flightPilot, type PilotStatus } from "./flightPilot";
import { scriptedInput, type MotionScript, type ScriptedInput } from "./motion";

export interface MountOptions {
  head?: MotionScript;
  chest?: MotionScript;
  /** "manual": time moves only through `play`; "browser": real animation frames. */
  timing?: "manual" | "browser";
  replaySetup?: unknown;
  /** Cells per side of the valley world's main ground grid (software WebGL draws the full grid slowly). */
  worldSurfaceCells?: number;
  /** "flight": the flight race's head flies the course in a closed loop (see flightPilot.ts) instead of following `head`. */
  pilot?: "flight";
}

export interface Completion {
  kind: string;
  game: string | null;
  samples: number;
  thoraxSamples: number;
  session: unknown;
}

interface Mounted {
  root: Root;
  manual: ManualFrames | null;
  head: ScriptedInput<PoseSample>;
  chest: ScriptedInput<ThoraxPoseSample>;
  startMs: number;
  completions: Completion[];
  backs: number;
  /** Browser timing: when each frame callback ran. */
  frameTimes: number[];
  pilot: { status(): PilotStatus } | null;
}

let mounted: Mounted | null = null;
const yieldToPage = () => new Promise<void>((done) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => done();
  channel.port2.postMessage(0);
});

export async function mountGame(screen: string, options: MountOptions = {}): Promise<void> {
  unmountGame();
  setWorldSurfaceResolutionForTests(options.worldSurfaceCells ?? null);
  const program = programByScreen(screen);
  if (!program?.load) throw new Error(`no screen to mount for ${screen}`);
  const { default: Screen } = (await program.load()) as { default: ComponentType<Record<string, unknown>> };
  const head = scriptedInput<PoseSample>(options.head ?? []);
  const chest = scriptedInput<ThoraxPoseSample>(options.chest ?? []);
  const manual = options.timing === "browser" ? null : createManualFrames(0);
  const state: Mounted = { root: createRoot(document.getElementById("root")!), manual, head, chest, startMs: 0, completions: [], backs: 0, frameTimes: [], pilot: null };
  let timing: FrameTiming;
  if (manual) {
    timing = manual.timing;
  } else {
    state.startMs = browserClock.now();
    // Every real frame first moves the scripted poses to the frame's time.
    const frames: FrameSource = {
      request: (callback) =>
        browserFrames.request(() => {
          const now = browserClock.now();
          state.frameTimes.push(now);
          head.update(now - state.startMs);
          chest.update(now - state.startMs);
          callback();
        }),
      cancel: (handle) => browserFrames.cancel(handle),
    };
    timing = { clock: browserClock, frames };
  }
  head.update(0);
  chest.update(0);
  const participant = createParticipant("李安然", "1990-05-01");
  const profile = createZuzuProfile(participant.id);
  const pilot = options.pilot === "flight" ? flightPilot((angles) => head.hold(angles), profile.comfortRange) : null;
  state.pilot = pilot;
  const props = {
    participant,
    profile,
    input: head.input,
    back: () => void state.backs++,
    complete: (session: { kind?: string; game?: string }, samples: unknown[], thoraxSamples?: unknown[]) => {
      state.completions.push({ kind: String(session.kind), game: session.game ?? null, samples: samples.length, thoraxSamples: thoraxSamples?.length ?? 0, session });
    },
    ...(program.extraProps?.({ thoraxInput: chest.input, history: [], replaySetup: options.replaySetup }) ?? {}),
    ...(pilot ? { watchFlight: pilot.watchFlight } : {}),
  };
  mounted = state;
  state.root.render(
    <FrameTimingProvider timing={timing}>
      <Screen {...props} />
    </FrameTimingProvider>,
  );
  await yieldToPage();
  await yieldToPage();
}

/**
 * From now on the head and chest scripts read `ms` at this moment: a test
 * whose game prepared for a number of frames that depends on the machine
 * lines its scripted motion up with the moment it starts the game.
 */
export function scriptTimeFrom(ms: number): void {
  const m = mounted;
  if (!m) throw new Error("no game mounted");
  m.startMs = (m.manual ? m.manual.clock.now() : browserClock.now()) - ms;
  m.head.update(ms);
  m.chest.update(ms);
}

/** Manual timing: `ms` of game time in frames `stepMs` apart, letting the page render between frames. */
export async function play(ms: number, stepMs = 1000 / 60): Promise<number> {
  const m = mounted;
  if (!m?.manual) throw new Error("play needs a game mounted with manual timing");
  const count = Math.max(1, Math.round(ms / stepMs));
  for (let i = 0; i < count; i++) {
    const next = m.manual.clock.now() + stepMs;
    m.head.update(next - m.startMs);
    m.chest.update(next - m.startMs);
    m.manual.step(stepMs);
    await yieldToPage();
  }
  return m.manual.clock.now();
}

/**
 * Manual timing with the flight pilot: frames `stepMs` apart until the race
 * has passed `gates` gates, the flight has left play, or `maxMs` of game
 * time have gone by. Returns what the pilot last saw.
 */
export async function flyUntilGate(gates: number, maxMs: number, stepMs = 40): Promise<PilotStatus> {
  const pilot = mounted?.pilot;
  if (!pilot) throw new Error("flyUntilGate needs a game mounted with the flight pilot");
  for (let t = 0; t < maxMs; t += stepMs) {
    await play(stepMs, stepMs);
    const status = pilot.status();
    if (status.checkpointsPassed >= gates || status.phase !== "playing") break;
  }
  return pilot.status();
}

export function completions(): Completion[] {
  return mounted?.completions ?? [];
}

export function backs(): number {
  return mounted?.backs ?? 0;
}

/** Browser timing: the frame intervals (ms) seen since the last call. */
export function takeFrameIntervals(): number[] {
  const times = mounted?.frameTimes.splice(0) ?? [];
  return times.slice(1).map((t, i) => t - times[i]!);
}

export function unmountGame(): void {
  mounted?.root.unmount();
  mounted = null;
}
