import { describe, expect, it } from "vitest";
import { FlightAudio, type FlightAudioContext, type FlightAudioElement } from "./flightAudio";
import { flightImpactSoundPath } from "./media";

interface Scheduled {
  type: string;
  start: number;
  stop: number;
  from: number;
  to: number;
  peak: number;
}

function fakeContext(state = "running") {
  const tones: Scheduled[] = [];
  let resumed = 0;
  let closed = false;
  const param = () => {
    const events: [string, number, number][] = [];
    return { value: 0, events, setValueAtTime: (v: number, t: number) => void events.push(["set", v, t]), exponentialRampToValueAtTime: (v: number, t: number) => void events.push(["exp", v, t]) };
  };
  const ctx = {
    currentTime: 10,
    state,
    destination: {} as AudioNode,
    resume: async () => void resumed++,
    close: async () => void (closed = true),
    createGain: () => ({ gain: param(), connect: () => undefined }),
    createOscillator: () => {
      const frequency = param();
      const osc = {
        type: "sine",
        frequency,
        connect: (gain: { gain: ReturnType<typeof param> }) => {
          (osc as unknown as { gainParam: ReturnType<typeof param> }).gainParam = gain.gain;
        },
        start: (t: number) => void ((osc as unknown as { startAt: number }).startAt = t),
        stop: (t: number) => {
          const g = (osc as unknown as { gainParam: ReturnType<typeof param> }).gainParam;
          tones.push({
            type: osc.type,
            start: (osc as unknown as { startAt: number }).startAt - 10,
            stop: t - 10,
            from: frequency.events[0]![1],
            to: frequency.events[1]![1],
            peak: g.events[1]![1],
          });
        },
      };
      return osc;
    },
  };
  return { ctx: ctx as unknown as FlightAudioContext, tones, resumed: () => resumed, closed: () => closed };
}

function fakeElement(refuse = false) {
  const plays: number[] = [];
  const el: FlightAudioElement & { src?: string } = {
    currentTime: 5,
    volume: 1,
    preload: "",
    crossOrigin: null,
    play: () => {
      plays.push(el.volume);
      return refuse ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve();
    },
    pause: () => undefined,
  };
  return { el, plays };
}

const round = (t: Scheduled) => ({ ...t, start: +t.start.toFixed(3), stop: +t.stop.toFixed(3), from: +t.from.toFixed(2), to: +t.to.toFixed(2), peak: +t.peak.toFixed(4) });

describe("FlightAudio against a fake audio context", () => {
  const setup = (state = "running", refuse = false) => {
    const c = fakeContext(state);
    const e = fakeElement(refuse);
    const urls: string[] = [];
    const audio = new FlightAudio({ createContext: () => c.ctx, createElement: (src) => (urls.push(src), e.el) });
    audio.start();
    return { audio, c, e, urls };
  };

  it("schedules each cue's tones as the table gives them", () => {
    const { audio, c } = setup();
    audio.countdown(false);
    audio.countdown(true);
    audio.checkpoint();
    audio.lap();
    expect(c.tones.map(round)).toEqual([
      { type: "sine", start: 0, stop: 0.12, from: 520, to: 520, peak: 0.045 },
      { type: "sine", start: 0, stop: 0.34, from: 960, to: 960, peak: 0.045 },
      { type: "sine", start: 0, stop: 0.13, from: 610, to: 610, peak: 0.038 },
      { type: "sine", start: 0.08, stop: 0.25, from: 820, to: 880, peak: 0.032 },
      { type: "sine", start: 0, stop: 0.15, from: 660, to: 660, peak: 0.05 },
      { type: "sine", start: 0.13, stop: 0.28, from: 880, to: 880, peak: 0.04 },
      { type: "sine", start: 0.27, stop: 0.53, from: 1100, to: 1100, peak: 0.04 },
    ]);
  });

  it("plays the recorded impact from its start at 0.68 with the two falling tones, and ignores a refused play", async () => {
    const { audio, c, e, urls } = setup("running", true);
    expect(urls).toEqual([flightImpactSoundPath]);
    audio.collision();
    await Promise.resolve();
    expect(e.plays).toEqual([0.68]);
    expect(e.el.currentTime).toBe(0);
    expect(c.tones.map(round)).toEqual([
      { type: "sawtooth", start: 0, stop: 0.4, from: 190, to: 58, peak: 0.034 },
      { type: "triangle", start: 0.04, stop: 0.56, from: 96, to: 42, peak: 0.026 },
    ]);
  });

  it("beeps once per approach to the ceiling and re-arms below 0.015, on a crash or a reset", () => {
    const { audio, c } = setup();
    const beeps = () => c.tones.filter((t) => t.type === "sine").length;
    for (const level of [0, 0.01, 0.3, 0.5, 0.9]) audio.updateAltitudeWarning(level, 0);
    expect(beeps()).toBe(1);
    expect(round(c.tones[0]!).from).toBeCloseTo(520 + 260 * 0.3 ** 0.82, 1);
    audio.updateAltitudeWarning(0.015, 0);
    audio.updateAltitudeWarning(0.4, 0);
    expect(beeps()).toBe(2);
    audio.resetWarning();
    audio.updateAltitudeWarning(0.4, 0);
    expect(beeps()).toBe(3);
    audio.collision();
    audio.updateAltitudeWarning(0.4, 0);
    expect(beeps()).toBe(4);
  });

  it("resumes a suspended context, stays silent once closed or without one, and closes on dispose", () => {
    const suspended = setup("suspended");
    expect(suspended.c.resumed()).toBe(1);
    suspended.audio.dispose();
    expect(suspended.c.closed()).toBe(true);
    suspended.audio.checkpoint();
    expect(suspended.c.tones).toHaveLength(0);
    const none = new FlightAudio({ createContext: () => null, createElement: () => null });
    none.start();
    expect(() => (none.lap(), none.collision(), none.updateAltitudeWarning(1, 0))).not.toThrow();
    const closed = setup("closed");
    closed.audio.lap();
    expect(closed.c.tones).toHaveLength(0);
  });
});
