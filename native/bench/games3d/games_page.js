// Drives the application window of a test build into one 3D game and
// measures it, as games3d_bench.py asks. Injected at document start
// (VELMORA_TEST_SCRIPT) after the shared helpers (page_prelude.js in
// native/tests/road) and one line from the driver:
//   var __games = { phase: "seed" } | { phase: "game", game: "<id>", playMs: N };
// "seed": onboarding only, so later starts open on the home page.
// "game": connects the simulated head sensor, opens the game's card on the
// home page, goes through its setup to its start button and clicks it, then
// reports the time from that click to the first frame of play, the frames
// drawn and the longest main-thread gap over playMs of play, and the longest
// gap while the game was loading.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const options = typeof __games === "object" && __games ? __games : { phase: "seed" };
  const { sleep, post, text, visible, hasText, frame, fill } = __road;

  // The page thread's longest stall: a timer asks for 20 ms and notes how
  // late each tick came; frames counted by the page's animation frames.
  const gaps = { last: performance.now(), max: 0 };
  setInterval(() => {
    const now = performance.now();
    gaps.max = Math.max(gaps.max, now - gaps.last);
    gaps.last = now;
  }, 20);
  // A stall that spans the moment a stretch ends counts in each stretch only
  // for its own part of it.
  const takeGap = () => {
    const now = performance.now();
    const max = Math.max(gaps.max, now - gaps.last);
    gaps.max = 0;
    gaps.last = now;
    return max;
  };
  const frames = { count: 0 };
  const countFrames = () => {
    frames.count++;
    requestAnimationFrame(countFrames);
  };
  requestAnimationFrame(countFrames);

  // Draw calls, by the size of the target they land in (the screen or a
  // render target), to tell what a frame costs.
  const draws = { count: 0, byTarget: {} };
  for (const proto of [window.WebGLRenderingContext, window.WebGL2RenderingContext].filter(Boolean).map((c) => c.prototype)) {
    let size = "0x0";
    let target = "screen";
    const viewport = proto.viewport;
    proto.viewport = function (x, y, w, h) {
      size = `${w}x${h}`;
      return viewport.call(this, x, y, w, h);
    };
    const bind = proto.bindFramebuffer;
    proto.bindFramebuffer = function (kind, fb) {
      target = fb ? "target" : "screen";
      return bind.call(this, kind, fb);
    };
    for (const name of ["drawElements", "drawArrays", "drawElementsInstanced", "drawArraysInstanced"]) {
      const draw = proto[name];
      if (!draw) continue;
      proto[name] = function (...args) {
        draws.count++;
        const key = `${target} ${size}`;
        draws.byTarget[key] = (draws.byTarget[key] || 0) + 1;
        return draw.apply(this, args);
      };
    }
  }
  // With `trace`, every WebGL or canvas call that took 50 ms or more: its
  // name, the program in use (three.js names its programs in their source)
  // and when.
  const slow = [];
  if (options.trace) {
    const shaderNames = new WeakMap();
    const programNames = new WeakMap();
    let current = "";
    const traced = [window.WebGLRenderingContext, window.WebGL2RenderingContext, window.CanvasRenderingContext2D, window.HTMLCanvasElement];
    for (const proto of traced.filter(Boolean).map((c) => c.prototype)) {
      for (const name of Object.getOwnPropertyNames(proto)) {
        const desc = Object.getOwnPropertyDescriptor(proto, name);
        if (!desc || typeof desc.value !== "function" || name === "constructor") continue;
        const call = desc.value;
        proto[name] = function (...args) {
          if (name === "shaderSource") {
            const named = /#define SHADER_NAME (\S+)/.exec(args[1] || "");
            shaderNames.set(args[0], named ? named[1] : `${String(args[1] || "").length} chars`);
          } else if (name === "attachShader") {
            programNames.set(args[0], shaderNames.get(args[1]) || "");
          } else if (name === "useProgram") {
            current = (args[0] && programNames.get(args[0])) || "";
          }
          const t = performance.now();
          const result = call.apply(this, args);
          const ms = performance.now() - t;
          if (ms >= 50) slow.push({ at: Math.round(t), call: name, ms: Math.round(ms), program: name === "linkProgram" ? programNames.get(args[0]) : current });
          return result;
        };
      }
    }
  }
  const takeDraws = () => {
    const taken = { count: draws.count, byTarget: draws.byTarget };
    draws.count = 0;
    draws.byTarget = {};
    return taken;
  };
  // With `trace`, what the page shows and draws every few seconds.
  if (options.trace) {
    setInterval(() => {
      const d = takeDraws();
      post({ step: "trace", at: Math.round(performance.now()), frames: frames.count, gapMs: Math.round(Math.max(gaps.max, performance.now() - gaps.last)), draws: d.count, byTarget: d.byTarget, slow: slow.splice(0), text: (document.body.innerText || "").replace(/\s+/g, " ").slice(0, 160) });
    }, 5000);
  }

  const waitFor = (what, probe, timeoutMs = 30000) => __road.waitFor(what, probe, timeoutMs);
  const findButton = (label, scope) => __road.findButton(label, scope, true);
  const click = (label, timeoutMs, scope) => __road.click(label, timeoutMs, scope);
  const optionalClick = (label) => {
    const b = findButton(label);
    if (b) b.click();
  };

  const loadLimitMs = typeof options.loadLimitMs === "number" ? options.loadLimitMs : 600000;
  // The games the benchmark plays (the page helpers' table, by programme id);
  // a 2D game's round has begun once its board plays.
  const arcadePlaying = () => document.querySelector(".arcade-game.is-playing");
  const games = {
    valleyFlight: __road.games.valleyFlight3d,
    trafficRacer: __road.games.trafficRacer3d,
    alpineSki: __road.games.alpineSki3d,
    depthRolling: __road.games.depthRolling3d,
    rollerCoaster: __road.games.rollerCoasterTreasure3d,
    airCombat: __road.games.airCombatSurvival,
    harborPilot: { ...__road.games.harborPilot, playing: arcadePlaying },
    birdCanyon: { ...__road.games.birdCanyon, playing: () => document.querySelector(".bird-canyon.is-running") },
    paddleBall: { ...__road.games.paddleBall, playing: () => document.querySelector(".paddle-game.is-running") },
    deepSeaRescue: { ...__road.games.deepSeaRescue, playing: arcadePlaying },
    fireflyCatch: { ...__road.games.fireflyCatch, playing: arcadePlaying },
    rhythmLights: { ...__road.games.rhythmLights, playing: arcadePlaying },
    memoryQuest: { ...__road.games.memoryQuest, playing: arcadePlaying },
    targetGuard: { ...__road.games.targetGuard, playing: () => document.querySelector(".target-guard-page.is-playing") },
  };

  async function home() {
    return waitFor("home page", () => document.querySelector(".nh-cta"), 60000);
  }

  const connectHead = () => __road.connectHead(home);

  async function seed() {
    await waitFor("onboarding", () => findButton("创建档案并继续"));
    await fill("姓名", "基准用户");
    await click("创建档案并继续");
    await home();
  }

  async function game() {
    const g = games[options.game];
    if (!g) throw new Error(`no such game ${options.game}`);
    await home();
    await connectHead();
    const card = await waitFor(`the card ${g.card}`, () =>
      [...document.querySelectorAll(".nh-card")].find((c) => text(c).includes(g.card)),
    );
    takeGap();
    const opened = performance.now();
    card.click();
    // The setup, as the player goes through it: its start button enabled
    // (the scene behind it loaded).
    if (g.mode) await click(g.mode, loadLimitMs);
    if (g.chest) await __road.connectChest();
    if (g.calibrate) await click(g.calibrate, loadLimitMs);
    const start = await waitFor(`enabled ${g.start}`, () => findButton(g.start), loadLimitMs);
    const setupGapMs = takeGap();
    const setupMs = performance.now() - opened;
    const clicked = performance.now();
    start.click();
    await waitFor("the first frame of play", g.playing, loadLimitMs);
    await frame();
    const firstFrameMs = performance.now() - clicked;
    const loadGapMs = takeGap();
    // Play: frames and the longest stall, the game left to run by itself.
    const playMs = typeof options.playMs === "number" ? options.playMs : 20000;
    const before = frames.count;
    takeDraws();
    const from = performance.now();
    // A round the game ends by itself (the bird on a wall: its card offers
    // to save the round) ends the span there.
    let endedMs = null;
    while (performance.now() - from < playMs) {
      await sleep(Math.min(100, playMs - (performance.now() - from)));
      if (findButton("保存本局结果")) {
        endedMs = performance.now() - from;
        break;
      }
    }
    const drawn = frames.count - before;
    const played = takeDraws();
    const seconds = (performance.now() - from) / 1000;
    const playGapMs = takeGap();
    const paused = hasText("姿态信号中断");
    await post({ step: "game", game: options.game, setupMs, setupGapMs, firstFrameMs, loadGapMs, fps: drawn / seconds, frames: drawn, playGapMs, paused, endedMs, drawsPerFrame: drawn ? played.count / drawn : 0, targets: played.byTarget });
  }

  __road.start(() => (options.phase === "game" ? game() : seed()));
})();
