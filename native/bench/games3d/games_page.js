// Drives the application window of a test build into one 3D game and
// measures it, as games3d_bench.py asks. Injected at document start
// (VELMORA_TEST_SCRIPT) after one line from the driver:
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
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const post = (message) => window.webkit.messageHandlers.velmoraTest.postMessage(JSON.stringify(message));

  // The page thread's longest stall: a timer asks for 20 ms and notes how
  // late each tick came; frames counted by the page's animation frames.
  const gaps = { last: performance.now(), max: 0 };
  setInterval(() => {
    const now = performance.now();
    gaps.max = Math.max(gaps.max, now - gaps.last);
    gaps.last = now;
  }, 20);
  const takeGap = () => {
    const max = Math.max(gaps.max, performance.now() - gaps.last);
    gaps.max = 0;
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
      post({ step: "trace", at: Math.round(performance.now()), frames: frames.count, gapMs: Math.round(Math.max(gaps.max, performance.now() - gaps.last)), draws: d.count, byTarget: d.byTarget, text: (document.body.innerText || "").replace(/\s+/g, " ").slice(0, 160) });
    }, 5000);
  }

  const text = (el) => (el.textContent || "").replace(/\s+/g, " ").trim();
  const visible = (el) => el.offsetParent !== null || el.getClientRects().length > 0;
  async function waitFor(what, probe, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text(document.body).slice(0, 400)}`);
      await sleep(50);
    }
  }
  function findButton(label, scope = document) {
    const exact = typeof label === "string";
    return [...scope.querySelectorAll("button")].find(
      (b) => visible(b) && !b.disabled && (exact ? text(b) === label : label.test(text(b))),
    );
  }
  const click = async (label, timeoutMs, scope) => (await waitFor(`enabled button ${label}`, () => findButton(label, scope), timeoutMs)).click();
  const optionalClick = (label) => {
    const b = findButton(label);
    if (b) b.click();
  };
  const hasText = (needle) => document.body.innerText.includes(needle);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));

  // Each game: its home card, the steps of its setup up to the start button
  // (run in order; `calibrate` where the game asks for a neutral first), and
  // what shows that play has begun.
  const loadLimitMs = typeof options.loadLimitMs === "number" ? options.loadLimitMs : 600000;
  const games = {
    valleyFlight: {
      card: "山谷飞行",
      calibrate: /^(重新)?校准中立位$/,
      start: "开始飞行",
      playing: () => document.querySelector(".valley-flight-game.is-playing.is-rendering"),
    },
    trafficRacer: {
      card: "车辆竞速",
      start: /^进入游戏/,
      playing: () => document.querySelector(".traffic-racer-game.is-playing.is-rendering"),
    },
    alpineSki: {
      card: "高山滑雪",
      calibrate: /^(重新)?校准$/,
      start: "开始滑雪",
      playing: () => document.querySelector(".alpine-ski-page.is-playing"),
    },
    depthRolling: {
      card: "纵深滚球",
      calibrate: /^(重新)?校准中立位$/,
      start: "开始闯关",
      playing: () => document.querySelector(".depth-rolling-game.is-rendering") && !findButton("开始闯关"),
    },
    rollerCoaster: {
      card: "过山车寻宝",
      start: "开始寻宝",
      playing: () => document.querySelector(".roller-coaster-game.is-playing.is-rendering"),
    },
    harborPilot: {
      card: "海港领航",
      start: "开始",
      playing: () => document.querySelector(".arcade-game.is-playing"),
    },
    airCombat: {
      card: "空战生存",
      calibrate: /^(重新)?校准中立位$/,
      start: "进入战场",
      playing: () => document.querySelector(".air-combat-game") && !findButton("进入战场"),
    },
  };

  async function home() {
    return waitFor("home page", () => document.querySelector(".nh-cta"), 60000);
  }

  async function connectHead() {
    document.querySelector(".nh-device").click();
    await waitFor("the settings page", () => hasText("头部旋转角度输入"));
    await click("真实设备");
    if (!hasText("蓝牙已连接")) {
      await click(/^(搜索设备|重新搜索)$/);
      const device = await waitFor("the simulated head sensor", () =>
        [...document.querySelectorAll(".zuzu-device-list button")].find((b) => text(b).includes("WT9011DCL-BT50")),
      );
      device.click();
    }
    await waitFor("the head sensor connected", () => hasText("蓝牙已连接"));
    // The neutral is set once the stream runs (the button is enabled then):
    // wait for it, as a busy machine may take a while.
    await click(/^(设置中立位|重新校准)$/);
    await waitFor("the neutral set", () => findButton("重新校准"));
    await sleep(300);
    const back = await waitFor("the way back home", () =>
      [...document.querySelectorAll("button, a")].find((b) => visible(b) && /首页/.test(text(b))),
    );
    back.click();
    await home();
  }

  async function seed() {
    await waitFor("onboarding", () => findButton("创建档案并继续"));
    const name = [...document.querySelectorAll("label")].find((l) => text(l).startsWith("姓名"));
    const input = name && (name.htmlFor ? document.getElementById(name.htmlFor) : name.querySelector("input"));
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "基准用户");
    input.dispatchEvent(new Event("input", { bubbles: true }));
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
    // The setup: its start button enabled (the scene behind it loaded).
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
    await sleep(playMs);
    const drawn = frames.count - before;
    const played = takeDraws();
    const seconds = (performance.now() - from) / 1000;
    const playGapMs = takeGap();
    const paused = hasText("姿态信号中断");
    await post({ step: "game", game: options.game, setupMs, setupGapMs, firstFrameMs, loadGapMs, fps: drawn / seconds, frames: drawn, playGapMs, paused, drawsPerFrame: drawn ? played.count / drawn : 0, targets: played.byTarget });
  }

  async function run() {
    try {
      await (options.phase === "game" ? game() : seed());
      await post({ step: "done", last: true });
    } catch (e) {
      await post({ step: "failed", last: true, failed: e && e.message ? e.message : String(e) });
    }
  }
  if (document.readyState === "complete") run();
  else window.addEventListener("load", run, { once: true });
})();
