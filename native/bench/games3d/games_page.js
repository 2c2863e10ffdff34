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
  // render target), to tell what a frame costs: one tally for the span of
  // play, one for the trace's windows (each taken without touching the other).
  const tally = () => ({ count: 0, triangles: 0, byTarget: {}, trianglesBy: {} });
  const draws = { play: tally(), trace: tally() };
  // With `trace`, the program in use (its name from its source).
  let traceProgram = () => "";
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
      // Triangles: (mode, count, ...) or (mode, first, count), times the instances.
      const countAt = name.startsWith("drawElements") ? 1 : 2;
      const instancesAt = name === "drawElementsInstanced" ? 4 : 3;
      proto[name] = function (...args) {
        const triangles = args[0] === 4 ? Math.floor(args[countAt] / 3) * (name.endsWith("Instanced") ? args[instancesAt] : 1) : 0;
        const key = `${target} ${size}`;
        for (const t of [draws.play, draws.trace]) {
          t.count++;
          t.triangles += triangles;
          t.byTarget[key] = (t.byTarget[key] || 0) + 1;
        }
        if (options.trace) {
          const programKey = `${key} ${traceProgram()}`;
          draws.trace.trianglesBy[programKey] = (draws.trace.trianglesBy[programKey] || 0) + triangles;
        }
        return draw.apply(this, args);
      };
    }
  }
  // What the page's WebGL holds: bytes of the textures, buffers and
  // renderbuffers it has filled and not deleted (RGBA8 unless a type says
  // otherwise; a texture's mipmaps a third more once generated), and the
  // kinds of element or bitmap its textures were filled from; with `memory`.
  const held = { sources: {}, textures: new Map(), buffers: new Map(), renderbuffers: new Map() };
  const texelBytes = (type, format) => {
    const perChannel = type === 0x1406 ? 4 : type === 0x140b || type === 0x8d61 ? 2 : 1;
    const channels = format === 0x1903 || format === 0x1909 || format === 0x8d94 || format === 0x1902 ? 1 : format === 0x8227 || format === 0x190a ? 2 : format === 0x1907 ? 3 : 4;
    return perChannel * channels;
  };
  for (const proto of [window.WebGLRenderingContext, window.WebGL2RenderingContext].filter((c) => c && options.memory).map((c) => c.prototype)) {
    const bound = { texture: new Map(), unit: 0, buffer: new Map(), renderbuffer: null };
    const wrap = (name, fn) => {
      const call = proto[name];
      if (call) proto[name] = function (...args) { fn.call(this, args); return call.apply(this, args); };
    };
    wrap("activeTexture", (a) => (bound.unit = a[0]));
    wrap("bindTexture", (a) => bound.texture.set(`${bound.unit}:${a[0]}`, a[1]));
    wrap("bindBuffer", (a) => bound.buffer.set(a[0], a[1]));
    wrap("bindRenderbuffer", (a) => (bound.renderbuffer = a[1]));
    const texture = (target) => bound.texture.get(`${bound.unit}:${target >= 0x8515 && target <= 0x851a ? 0x8513 : target}`);
    const addLevel = (target, level, w, h, d, bytes) => {
      const t = texture(target);
      if (!t) return;
      const entry = held.textures.get(t) || { base: 0, w, h, mips: false };
      if (level === 0) entry.base = (target >= 0x8515 && target <= 0x851a ? entry.base : 0) + w * h * d * bytes;
      if (level === 0) Object.assign(entry, { w, h });
      held.textures.set(t, entry);
    };
    wrap("texImage2D", (a) => {
      const source = a.length === 6 ? a[5] : null;
      if (source) held.sources[source.constructor.name] = (held.sources[source.constructor.name] || 0) + 1;
      const w = source ? source.videoWidth || source.naturalWidth || source.width || 0 : a[3];
      const h = source ? source.videoHeight || source.naturalHeight || source.height || 0 : a[4];
      addLevel(a[0], a[1], w, h, 1, source ? texelBytes(a[4], a[3]) : texelBytes(a[7], a[6]));
    });
    wrap("texSubImage2D", (a) => {
      const source = a.length === 7 ? a[6] : null;
      if (source) held.sources[source.constructor.name] = (held.sources[source.constructor.name] || 0) + 1;
    });
    wrap("texImage3D", (a) => addLevel(a[0], a[1], a[3], a[4], a[5], texelBytes(a[8], a[7])));
    wrap("texStorage2D", (a) => {
      addLevel(a[0], 0, a[3], a[4], 1, a[2] === 0x881a || a[2] === 0x8d62 ? 8 : a[2] === 0x8814 ? 16 : 4);
      const t = texture(a[0]);
      if (t && a[1] > 1) held.textures.get(t).mips = true;
    });
    wrap("generateMipmap", (a) => {
      const t = texture(a[0]);
      if (t && held.textures.has(t)) held.textures.get(t).mips = true;
    });
    wrap("deleteTexture", (a) => held.textures.delete(a[0]));
    wrap("bufferData", (a) => {
      const b = bound.buffer.get(a[0]);
      if (b) held.buffers.set(b, typeof a[1] === "number" ? a[1] : a[1] ? a[1].byteLength : 0);
    });
    wrap("deleteBuffer", (a) => held.buffers.delete(a[0]));
    const storage = (a, samples) => {
      if (bound.renderbuffer) held.renderbuffers.set(bound.renderbuffer, a[a.length - 2] * a[a.length - 1] * 4 * Math.max(1, samples));
    };
    wrap("renderbufferStorage", (a) => storage(a, 1));
    wrap("renderbufferStorageMultisample", (a) => storage(a, a[1]));
    wrap("deleteRenderbuffer", (a) => held.renderbuffers.delete(a[0]));
  }
  const heldNow = () => {
    const MiB = 1048576;
    const textures = [...held.textures.values()].map((t) => ({ ...t, bytes: t.base * (t.mips ? 4 / 3 : 1) }));
    const sum = (list) => list.reduce((a, b) => a + b, 0);
    return {
      textures: textures.length,
      textureMiB: sum(textures.map((t) => t.bytes)) / MiB,
      largestTextures: textures.sort((a, b) => b.bytes - a.bytes).slice(0, 6).map((t) => `${t.w}x${t.h}${t.mips ? "+mips" : ""}`),
      buffers: held.buffers.size,
      bufferMiB: sum([...held.buffers.values()]) / MiB,
      renderbufferMiB: sum([...held.renderbuffers.values()]) / MiB,
      sources: held.sources,
    };
  };

  // With `trace`, every WebGL or canvas call that took 50 ms or more: its
  // name, the program in use (three.js names its programs in their source)
  // and when.
  const slow = [];
  if (options.trace) {
    const shaderNames = new WeakMap();
    const programNames = new WeakMap();
    let current = "";
    traceProgram = () => current;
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
  // With `trace`, triangles by the scene's top-level object they belong to
  // (three.js announces each renderer it makes to a developer-tools hook).
  const trianglesByObject = {};
  if (options.trace) {
    const hook = new EventTarget();
    hook.addEventListener("observe", (event) => {
      const renderer = event.detail;
      if (!renderer || typeof renderer.renderBufferDirect !== "function") return;
      const direct = renderer.renderBufferDirect;
      renderer.renderBufferDirect = function (camera, scene, geometry, material, object, group) {
        let top = object;
        while (top.parent && !top.parent.isScene) top = top.parent;
        const index = geometry.index;
        const position = geometry.attributes.position;
        let n = index ? index.count : position ? position.count : 0;
        if (Number.isFinite(geometry.drawRange.count)) n = Math.min(n, geometry.drawRange.count);
        if (group) n = Math.min(n, group.count);
        const target = renderer.getRenderTarget() ? "target" : "screen";
        const key = `${target} ${top.name || top.type}`;
        if (object.isMesh) trianglesByObject[key] = (trianglesByObject[key] || 0) + Math.floor(n / 3) * (object.isInstancedMesh ? object.count : 1);
        return direct.apply(this, arguments);
      };
    });
    window.__THREE_DEVTOOLS__ = hook;
  }
  /** The tally of `span` ("play" or "trace") since it was last taken. */
  const takeDraws = (span) => {
    const taken = draws[span];
    draws[span] = tally();
    if (span === "trace") {
      taken.byObject = Object.fromEntries(Object.entries(trianglesByObject).sort((a, b) => b[1] - a[1]).slice(0, 12));
      for (const key of Object.keys(trianglesByObject)) delete trianglesByObject[key];
    }
    return taken;
  };
  // With `trace`, what the page shows and draws every few seconds.
  if (options.trace) {
    setInterval(() => {
      const d = takeDraws("trace");
      post({ step: "trace", at: Math.round(performance.now()), frames: frames.count, gapMs: Math.round(Math.max(gaps.max, performance.now() - gaps.last)), draws: d.count, byTarget: d.byTarget, trianglesBy: d.trianglesBy, byObject: d.byObject, slow: slow.splice(0), text: (document.body.innerText || "").replace(/\s+/g, " ").slice(0, 160) });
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
    takeDraws("play");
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
    const played = takeDraws("play");
    const seconds = (performance.now() - from) / 1000;
    const playGapMs = takeGap();
    const paused = hasText("姿态信号中断");
    await post({ step: "game", game: options.game, setupMs, setupGapMs, firstFrameMs, loadGapMs, fps: drawn / seconds, frames: drawn, playGapMs, paused, endedMs, drawsPerFrame: drawn ? played.count / drawn : 0, trianglesPerFrame: drawn ? played.triangles / drawn : 0, held: options.memory ? heldNow() : null, targets: played.byTarget });
  }

  __road.start(() => (options.phase === "game" ? game() : seed()));
})();
