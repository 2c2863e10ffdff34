import { describe, expect, it } from "vitest";
import { TrafficRacerAudio, isRacerAudioMuted, racerNoise } from "./audio";
import { powertrainAtSpeed } from "./powertrain";
import { motorcycleCatalogue } from "./catalogue";

/** An audio parameter that remembers its value and every scheduled change. */
class FakeParam {
  value = 0;
  calls: [string, number, number][] = [];
  setTargetAtTime(v: number, at: number) {
    this.calls.push(["target", v, at]);
    this.value = v;
  }
  setValueAtTime(v: number, at: number) {
    this.calls.push(["set", v, at]);
    this.value = v;
  }
  exponentialRampToValueAtTime(v: number, at: number) {
    this.calls.push(["ramp", v, at]);
  }
}

class FakeNode {
  connected: unknown[] = [];
  gain = new FakeParam();
  frequency = new FakeParam();
  Q = new FakeParam();
  pan = new FakeParam();
  type = "";
  buffer: unknown = null;
  loop = false;
  started = 0;
  stopped = 0;
  onended: (() => void) | null = null;
  constructor(readonly kind: string) {}
  connect(n: unknown) {
    this.connected.push(n);
    return n;
  }
  disconnect() {}
  start() {
    this.started += 1;
  }
  stop() {
    this.stopped += 1;
  }
}

class FakeContext {
  state: "suspended" | "running" | "closed" = "running";
  currentTime = 2;
  sampleRate = 1000;
  destination = new FakeNode("destination");
  nodes: FakeNode[] = [];
  closes = 0;
  private make(kind: string) {
    const n = new FakeNode(kind);
    this.nodes.push(n);
    return n;
  }
  createGain() { return this.make("gain"); }
  createOscillator() { return this.make("oscillator"); }
  createBiquadFilter() { return this.make("filter"); }
  createBufferSource() { return this.make("source"); }
  createStereoPanner() { return this.make("panner"); }
  createBuffer(_channels: number, length: number) {
    const data = new Float32Array(length);
    return { length, getChannelData: () => data };
  }
  resume() {
    this.state = "running";
    return Promise.resolve();
  }
  close() {
    this.closes += 1;
    this.state = "closed";
    return Promise.resolve();
  }
}

class FakeMusic {
  loop = false;
  preload = "";
  volume = 1;
  currentTime = 5;
  plays = 0;
  pauses = 0;
  src = "x";
  play() {
    this.plays += 1;
    return Promise.resolve();
  }
  pause() {
    this.pauses += 1;
  }
  removeAttribute() {
    this.src = "";
  }
  load() {}
}

function make(muted = false) {
  const ctx = new FakeContext();
  const music = new FakeMusic();
  const audio = new TrafficRacerAudio({
    muted,
    musicUrl: "/assets/loop.mp3",
    createContext: () => ctx as unknown as AudioContext,
    createMusic: () => music as unknown as HTMLAudioElement,
  });
  return { ctx, music, audio, effects: ctx.nodes[0], oscillators: ctx.nodes.filter((n) => n.kind === "oscillator") };
}

describe("racer sound", () => {
  it.each([
    ["?mute-audio", true],
    ["?mute-audio=0", true],
    ["?a=1&mute-audio=yes", true],
    ["?audio=1", false],
    ["", false],
  ])("page address %s muted: %s", (search, muted) => {
    expect(isRacerAudioMuted(search)).toBe(muted);
  });

  it("keeps the noise within -1..1", () => {
    for (const x of [0, 1, 2.5, 1000]) expect(Math.abs(racerNoise(x))).toBeLessThanOrEqual(1);
  });

  it("muted: silent whatever the volumes", () => {
    const { audio, music, effects } = make(true);
    expect(effects.gain.value).toBe(0);
    audio.setVolumes(1, 1);
    expect(music.volume).toBe(0);
    expect(effects.gain.value).toBe(0);
  });

  it("sets the volumes: music at 0.6 of its slider, effects towards theirs", () => {
    const { audio, music, effects } = make();
    expect([effects.gain.value, music.volume, music.loop]).toEqual([0.82, 0.14, true]);
    audio.setVolumes(0.5, 2);
    expect(music.volume).toBeCloseTo(0.3, 9);
    expect(effects.gain.calls.at(-1)).toEqual(["target", 1, 2]);
  });

  it("drives the engine from the powertrain and the wind from the speed", () => {
    const { audio, ctx, oscillators } = make();
    const bike = motorcycleCatalogue.supersport;
    const state = powertrainAtSpeed(bike, 40);
    audio.updateDriving(40, bike.maximumSpeedMps, true, "supersport", state);
    expect(oscillators.map((o) => o.type)).toEqual(["sawtooth", "sine"]);
    expect(oscillators[0].frequency.value).toBeCloseTo((state.rpm / 60) * 2, 9);
    expect(oscillators[1].frequency.value).toBeCloseTo((state.rpm / 60) * 2 * 2.02, 9);
    const windGain = ctx.nodes.filter((n) => n.kind === "gain")[2];
    expect(windGain.gain.value).toBeCloseTo(0.06 * ((40 * 3.6) / 285) ** 2, 9);
    audio.updateDriving(40, bike.maximumSpeedMps, false, "supersport", state);
    expect(windGain.gain.value).toBe(0);
  });

  it("drops cues while the context is suspended instead of queueing them", () => {
    const { audio, ctx } = make();
    ctx.state = "suspended";
    const before = ctx.nodes.length;
    audio.playCollision();
    audio.playCheckpoint();
    audio.playOvertake({ playerSpeedMps: 30, clearanceMeters: 0.5, lateralOffsetMeters: 1 });
    expect(ctx.nodes.length).toBe(before);
  });

  it("pans an overtake to the side it was passed on, within ±0.75", () => {
    const { audio, ctx } = make();
    audio.playOvertake({ playerSpeedMps: 285 / 3.6, clearanceMeters: 0.2, lateralOffsetMeters: 9 });
    const panner = ctx.nodes.find((n) => n.kind === "panner")!;
    expect(panner.pan.value).toBe(0.75);
    const source = ctx.nodes.filter((n) => n.kind === "source").at(-1)!;
    expect((source.buffer as { length: number }).length).toBe(700); // a 0.7 s burst at 1000 Hz
  });

  it("closes once: music rewound and released, sources stopped, context closed", () => {
    const { audio, ctx, music, oscillators } = make();
    audio.setMusicActive(true);
    expect(music.plays).toBe(1);
    audio.close();
    audio.close();
    expect(music.currentTime).toBe(0);
    expect(music.src).toBe("");
    expect(oscillators.every((o) => o.stopped === 1)).toBe(true);
    expect(ctx.closes).toBe(1);
    audio.setMusicActive(true);
    expect(music.plays).toBe(1);
  });
});
