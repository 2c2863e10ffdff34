// Drives the application window of a test build the way a user would: it is
// injected at document start (VELMORA_TEST_SCRIPT) and clicks, types and
// waits on the real page, reporting each step to the test handler, which
// appends it to the report and takes the named screenshot before it answers.
//
// The driver (road_desktop.py) puts the shared helpers (page_prelude.js) and
// one line in front of this file:
//   var __roadPhase = "first" | "again" | "crash" | "bench";
// "first":  onboarding, scan, connect, calibrate, one horizontal tracking run
//           to its result screen;
// "again":  after a restart, the records list with the stored session, its
//           detail with the raw samples read back, and the report;
// "crash":  the home page, reported each time it shows: the driver kills the
//           page's process after the first report and waits for the second;
// "seed", "start", "bench", "roundtrip", "save": the benchmark's phases (see
//           below); "track", "home": the store benchmark's (see below).
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const phase = typeof __roadPhase === "string" ? __roadPhase : "first";
  const { sleep, post, text, waitFor, findButton, hasText, frame, control, setValue, fill } = __road;
  const log = [];

  // ---- page helpers --------------------------------------------------------

  const button = (label, scope) => waitFor(`button ${label}`, () => findButton(label, scope));
  async function click(label, scope) {
    const b = await waitFor(`enabled button ${label}`, () => {
      const found = findButton(label, scope);
      return found && !found.disabled ? found : null;
    });
    b.click();
    return b;
  }
  const waitText = (needle, timeoutMs) => waitFor(`text ${needle}`, () => hasText(needle), timeoutMs);
  async function shot(name, extra = {}) {
    // two frames: what React rendered last is on screen when the picture is taken
    await frame();
    await frame();
    log.push(name);
    await post({ step: name, screenshot: name, text: document.body.innerText.slice(0, 400), ...extra });
  }

  // Head samples as the link emits them, beside the page's own listener.
  async function watchPoses(onPose) {
    const host = window.__velmoraHost;
    const handler = host.registerCallback((event) => onPose(event.payload));
    await host.invoke("plugin:event|listen", { event: "zuzu-imu-pose", target: { kind: "Any" }, handler });
  }

  // ---- the road ------------------------------------------------------------

  async function first() {
    await waitFor("onboarding", () => findButton("创建档案并继续"));
    await shot("01-onboarding", { languages: [...navigator.languages] });
    await fill("姓名", "路测用户");
    await fill("出生日期", "1980-05-06");
    await click("创建档案并继续");
    await waitFor("home page", () => document.querySelector(".nh-cta"));
    await shot("02-home");
    await track();
  }

  // From the home page: connect the sensor, calibrate, one horizontal
  // tracking run to its result screen (`saved`: see runTracking).
  async function track(saved) {
    document.querySelector(".nh-device").click();
    await waitText("头部旋转角度输入");
    await click("真实设备");
    await click(/^(搜索设备|重新搜索)$/);
    const device = await waitFor("the simulated head sensor in the list", () =>
      [...document.querySelectorAll(".zuzu-device-list button")].find((b) => text(b).includes("WT9011DCL-BT50")),
    );
    await shot("03-scan-found");
    device.click();
    await waitText("蓝牙已连接");
    await waitText("设备已连接");
    await waitFor("a measured sample rate", () => /实测 \d+ Hz/.test(document.body.innerText), 10000);
    await shot("04-connected");

    // Neutral is set while the head passes straight ahead: a first neutral
    // anywhere, then the head's own yaw is watched for one period of its
    // swing (by the sensor's clock), and the button is clicked from inside
    // the sample handler as the yaw crosses the middle of the swing. The
    // page's listener has taken that very sample in by then, so the neutral
    // is where the head was, however late the page gets to run.
    await click("设置中立位");
    const recalibrate = await button("重新校准");
    let lo = Infinity;
    let hi = -Infinity;
    let until = null;
    let before = null;
    let calibrated = false;
    await watchPoses((pose) => {
      if (calibrated) return;
      const yaw = pose.angles.yaw;
      if (until === null) until = pose.timestampMs + 3500;
      if (pose.timestampMs < until) {
        lo = Math.min(lo, yaw);
        hi = Math.max(hi, yaw);
      } else {
        const middle = (lo + hi) / 2;
        if (before !== null && yaw !== before && (before - middle) * (yaw - middle) <= 0) {
          calibrated = true;
          recalibrate.click();
        }
      }
      before = yaw;
    });
    await waitFor("the head crossing the middle of its swing", () => calibrated, 20000);
    await sleep(300);
    await shot("05-calibrated");
    return runTracking(saved);
  }

  // From the home page or the settings page, the sensor connected and
  // calibrated: one horizontal tracking run to its result screen, which
  // says the record is saved. `saved` (the store benchmark's): called as
  // soon as the run is under way, it waits for the save itself and answers
  // what it found.
  async function runTracking(saved) {
    await click("横向追踪");
    await waitFor("the tracking task", () => document.querySelector(".zuzu-launch-shell"));
    await click("设置");
    await waitFor("the settings panel", () => control("往返次数"));
    await click(/^自主模式/);
    setValue(control("往返次数"), "1");
    setValue(control("舒适运动范围"), "15");
    await sleep(100);
    await shot("06-task-settings");
    await click("完成");
    await click("开始");
    await waitFor("the running task", () => !document.querySelector(".zuzu-launch-shell") && document.querySelector(".zuzu-session-shell"));
    if (saved) {
      const outcome = await saved();
      await shot("08-result");
      return outcome;
    }
    await sleep(1500);
    await shot("07-task-running");
    await waitText("训练记录已保存", 30000);
    await shot("08-result");
    return undefined;
  }

  async function again() {
    await waitFor("home page", () => document.querySelector(".nh-cta"));
    await shot("10-home-again");
    document.querySelector(".nh-cta-ghost").click();
    const rows = await waitFor("a stored session in the records list", () => {
      const list = [...document.querySelectorAll(".record-row")];
      return list.length > 0 ? list : null;
    });
    await shot("11-records", { rows: rows.map(text) });

    // The detail reads the raw samples back through the host.
    rows[0].click();
    const grid = await waitFor("the raw samples of the session", () => document.querySelector(".session-raw-grid"), 10000);
    const cards = [...grid.children].map((card) => [...card.children].map(text));
    await shot("12-session-detail", { rawCards: cards });
    await click(/返回/);
    await click("查看完整报告");
    await waitFor("the report", () => [...document.querySelectorAll("h1")].some((h) => text(h) === "路测用户"));
    await shot("13-report");
    // The page's copy of the data is in the data folder, none of it in its own storage.
    await post({ step: "mirror", inPageStorage: localStorage.getItem("velmora-data-v1") !== null });

    // A long recording (its argument text over 1 MiB takes the host's quick
    // reader) reads back as it was sent, members in the stored file's order.
    const host = window.__velmoraHost;
    const samples = [];
    for (let i = 0; i < 3000; ++i) samples.push(headSample(i));
    const canonical = (value) =>
      Array.isArray(value)
        ? value.map(canonical)
        : value && typeof value === "object"
          ? Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]))
          : value;
    const args = { accountId: "road-long", sessionId: "long-1", samples };
    const ref = await host.invoke("save_zuzu_raw_session", args);
    const back = await host.invoke("read_zuzu_raw_session", { accountId: "road-long", sessionId: "long-1" });
    await post({
      step: "long-save",
      ref,
      argumentBytes: JSON.stringify(args).length,
      same: JSON.stringify(back) === JSON.stringify(canonical(samples)),
    });
    // A recording of like samples crosses as rows, one with a second long
    // list beside it as text: with numbers at every edge of their formats
    // and values that are not numbers, the driver finds the two files the
    // same bytes.
    const odd = [0, -0, 0.1, 1e-7, 5e-324, 2 ** 53 + 2, 2 ** 60, -(2 ** 63) - 4096, 2 ** 64, 1e20, 1e21, -1.5e300,
      NaN, Infinity, "颈\"\n", null, true, undefined, [1, undefined], { b: 1, a: 2 }];
    const like = [];
    for (let i = 0; i < 5000; ++i) {
      const sample = headSample(i);
      sample.angles.yaw = odd[i % odd.length];
      sample.batteryPercent = odd[(i * 7) % odd.length];
      like.push(sample);
    }
    const rowsRef = await host.invoke("save_zuzu_raw_session", { accountId: "road-long", sessionId: "rows-1", samples: like });
    const textRef = await host.invoke("save_zuzu_raw_session",
      { accountId: "road-long", sessionId: "rows-2", samples: like, beside: like });
    await post({ step: "rows-save", refs: [rowsRef, textRef] });
  }

  // Benchmark phases. "seed": the onboarding only, so that later starts open
  // on the home page. "start": the wall-clock time of the home page's first
  // painted frame (the second animation frame after it is in the document:
  // the first one has been presented by then). "bench": that, then head
  // samples for __roadBenchMs, each as its sequence number and the
  // wall-clock time it arrived (Date.now(): the system clock the simulated
  // sensor stamps its frames with, in whole ms), taken right after the page's own listener
  // has put the sample in its buffer (listeners run in the order they
  // subscribed, and the page subscribed first); the driver matches the
  // sequence numbers with the simulated sensor's frame log.
  async function seed() {
    await fill("姓名", "基准用户");
    await click("创建档案并继续");
    await waitFor("home page", () => document.querySelector(".nh-cta"));
  }

  // The home page's first painted frame. The page is watched for the home
  // page as it changes (no polling pause to add to the figure). `or`: a
  // page shown instead, which ends the wait as well (`home` then false).
  async function homePainted(timeoutMs = 30000, or = () => false) {
    const home = () => document.querySelector(".nh-cta");
    const shown = () => home() || or();
    if (!shown()) {
      await new Promise((resolve, reject) => {
        const observer = new MutationObserver(() => {
          if (!shown()) return;
          observer.disconnect();
          clearTimeout(timer);
          resolve();
        });
        const timer = setTimeout(() => {
          observer.disconnect();
          reject(new Error(`timed out waiting for home page; page text: ${text(document.body).slice(0, 600)}`));
        }, timeoutMs);
        observer.observe(document, { childList: true, subtree: true });
      });
    }
    const homeAt = performance.timeOrigin + performance.now();
    await frame();
    await frame();
    return { paintedAt: performance.timeOrigin + performance.now(), homeAt, home: !!home() };
  }

  // Where a start went, as wall-clock times (ms since the epoch): the page's
  // navigation start, the bundle's script received, the bundle running, the
  // first React commit, the home page in the document and painted.
  async function start() {
    const { paintedAt, homeAt } = await homePainted();
    const origin = performance.timeOrigin;
    const navigation = performance.getEntriesByType("navigation")[0];
    const bundle = performance
      .getEntriesByType("resource")
      .find((entry) => entry.initiatorType === "script" && /\.js(\?|$)/.test(entry.name));
    const mark = (name) => {
      const found = performance.getEntriesByName(name, "mark")[0];
      return found ? origin + found.startTime : null;
    };
    await post({
      step: "start",
      homePaintedAt: paintedAt,
      split: {
        navigationStart: origin,
        documentReceived: navigation ? origin + navigation.responseEnd : null,
        bundleReceived: bundle ? origin + bundle.responseEnd : null,
        bundleRunning: mark("velmora-bundle-running"),
        firstRender: mark("velmora-first-render"),
        homeInDocument: homeAt,
        homePainted: paintedAt,
      },
    });
  }

  async function bench() {
    const homePaintedAt = (await homePainted()).paintedAt;
    document.querySelector(".nh-device").click();
    await waitText("头部旋转角度输入");
    await click("真实设备");
    if (!hasText("蓝牙已连接")) {
      await click(/^(搜索设备|重新搜索)$/);
      const device = await waitFor("the simulated head sensor", () =>
        [...document.querySelectorAll(".zuzu-device-list button")].find((b) => text(b).includes("WT9011DCL-BT50")),
      );
      device.click();
    }
    await waitText("蓝牙已连接");
    const arrivals = [];
    await watchPoses((pose) => {
      arrivals.push([pose.sequence, Date.now()]);
    });
    await sleep(typeof __roadBenchMs === "number" ? __roadBenchMs : 5000);
    await post({ step: "bench", homePaintedAt, arrivals });
  }

  // "roundtrip": page -> native -> page, __roadRounds calls of a command
  // that only reads the link's state, one after the other (the mean in
  // microseconds).
  async function roundtrip() {
    await homePainted();
    const host = window.__velmoraHost;
    const rounds = typeof __roadRounds === "number" ? __roadRounds : 2000;
    for (let i = 0; i < 50; ++i) await host.invoke("zuzu_imu_status", {});
    // The page's clock may be coarse: the mean over all the calls.
    const t0 = performance.now();
    for (let i = 0; i < rounds; ++i) await host.invoke("zuzu_imu_status", {});
    await post({ step: "roundtrip", mean: ((performance.now() - t0) * 1000) / rounds });
  }

  // "save": a 60,000-sample head recording (ten minutes at 100 Hz) saved as
  // the page saves one: the bridge's encoding, the native save, the answer.
  // One warm-up save, then one timed.
  function headSample(i) {
    const t = i * 0.01;
    const xyz = (x, y, z) => ({ x, y, z });
    const ypr = (yaw, pitch, roll) => ({ yaw, pitch, roll });
    const yaw = 30 * Math.sin(t * 0.7), pitch = 12 * Math.sin(t * 0.43), roll = 4 * Math.cos(t * 0.31);
    return {
      sequence: i,
      timestampMs: 1766000000000 + i * 10,
      quaternion: { w: Math.cos(t * 0.01), x: 0.01 * Math.sin(t), y: 0.02, z: -0.03 * t },
      orientationTimestampMs: 1766000000000 + i * 10,
      angles: ypr(yaw, pitch, roll),
      angularVelocity: xyz(21 * Math.cos(t * 0.7), 5.16 * Math.cos(t * 0.43), -1.24 * Math.sin(t * 0.31)),
      acceleration: xyz(0.012 * Math.sin(t), -0.981 + 0.001 * (i % 7), 0.0315),
      magneticField: null,
      batteryPercent: 87,
      source: "quaternion",
      continuousAngles: ypr(yaw, pitch, roll),
      relativeAngles: ypr(yaw - 1.5, pitch + 0.25, roll),
      filteredAngles: ypr(yaw * 0.98, pitch * 0.98, roll * 0.98),
      calibrated: true,
      valid: true,
      headAngularVelocity: xyz(20.5 * Math.cos(t * 0.7), 5.0 * Math.cos(t * 0.43), 0.1),
    };
  }
  // Beside it, where the time goes: the same arguments sent to a command
  // name that nobody handles (the bridge's columns, the crossing and the
  // host's reading of them, no save), and for comparison JSON.stringify of
  // the arguments alone.
  async function save() {
    await homePainted();
    const host = window.__velmoraHost;
    const samples = [];
    for (let i = 0; i < 60000; ++i) samples.push(headSample(i));
    const args = {
      accountId: "123e4567-e89b-42d3-a456-426614174000",
      sessionId: "9b2f6c1e-3d4a-4b5c-8d7e-0f1a2b3c4d5e",
      samples,
    };
    await host.invoke("save_zuzu_raw_session", args);
    let t0 = performance.now();
    const ref = await host.invoke("save_zuzu_raw_session", args);
    const ms = performance.now() - t0;
    t0 = performance.now();
    const bytes = JSON.stringify(args).length;
    const encodeMs = performance.now() - t0;
    t0 = performance.now();
    await host.invoke("bench_command_nobody_handles", args).catch(() => {});
    const crossMs = performance.now() - t0;
    await post({ step: "save", ms, ref, encodeMs, crossMs, bytes });
  }

  // "track" and "home": the store benchmark's phases, on a data folder the
  // driver filled. "track": the home page's first painted frame, then one
  // tracking run and, once it is saved, a second one in the same window;
  // for each save the time from the result screen to its "saved" (or
  // "not saved") and what crossed the bridge from the start of the run to
  // then. "home": the next start's home page. Each reports whether
  // the storage alert shows; __roadStoreWaitMs bounds every wait on the
  // data (a start, a save).
  const storeWaitMs = typeof __roadStoreWaitMs === "number" ? __roadStoreWaitMs : 30000;
  const alertShown = () => document.querySelector(".storage-status-banner[role=alert]") !== null;
  const alertText = () => text(document.querySelector(".storage-status-banner[role=alert]") || document.createElement("p"));

  // What crosses the bridge, counted at the page's end of it: every message
  // posted to the host and the reply to it, in UTF-16 code units of the
  // texts the host reads (as its gate counts them; one byte each for ASCII
  // text), with the number of messages, by command. The host's events (the
  // sensor's stream) go another way and are not counted. The handler's own
  // postMessage is wrapped (the bridge, injected before, looks it up at
  // every call), in front of the gate, which still measures and posts.
  const crossed = { messages: 0, up: 0, down: 0, commands: {} };
  function countBridge() {
    const handler = window.webkit.messageHandlers.velmora;
    const post = handler.postMessage;
    const units = (v) => (typeof v === "string" ? v.length : 0);
    const fields = (o, names) => (o && typeof o === "object" ? names.reduce((n, name) => n + units(o[name]), 0) : 0);
    Object.defineProperty(handler, "postMessage", {
      configurable: true,
      value: function postMessage(m) {
        let cmd, up;
        if (typeof m === "string") {
          cmd = m.slice(0, Math.max(0, m.indexOf("\n")));
          up = m.length;
        } else {
          cmd = String(m && m.cmd);
          up = fields(m, ["cmd", "args", "part", "numbers"]) + fields(m && m.rows, ["key", "shape", "numbers", "others", "texts"]);
          if (m && Array.isArray(m.bytes)) up += m.bytes.reduce((n, b) => n + units(b), 0);
        }
        const entry = (crossed.commands[cmd] ??= [0, 0, 0]);
        entry[0] += 1;
        entry[1] += up;
        crossed.messages += 1;
        crossed.up += up;
        return post.call(this, m).then((reply) => {
          entry[2] += units(reply);
          crossed.down += units(reply);
          return reply;
        });
      },
    });
  }
  // Beside it, what the host sent the page other than replies (events,
  // channel messages), as the test build's host counts it: {what: [scripts,
  // bytes]}, by "event <name>" or "channel" (null from a host that does not).
  async function hostSent() {
    const reply = await post({ step: "host-sent", dispatched: true });
    return reply ? JSON.parse(reply) : null;
  }
  function hostSentSince(before, now) {
    if (before === null || now === null) return null;
    const since = {};
    for (const [what, [n, bytes]] of Object.entries(now)) {
      const [n0, bytes0] = before[what] ?? [0, 0];
      if (n > n0) since[what] = [n - n0, bytes - bytes0];
    }
    return since;
  }
  const crossedNow = () => JSON.parse(JSON.stringify(crossed));
  function crossedSince(before) {
    const now = crossedNow();
    const commands = {};
    for (const [cmd, [n, up, down]] of Object.entries(now.commands)) {
      const [n0, up0, down0] = before.commands[cmd] ?? [0, 0, 0];
      if (n > n0 || down > down0) commands[cmd] = [n - n0, up - up0, down - down0];
    }
    return { messages: now.messages - before.messages, up: now.up - before.up, down: now.down - before.down, commands };
  }

  // A save on the result screen, measured: called as the run starts, it
  // watches the page for the result screen and for its saved (or not
  // saved) line, and counts what crosses the bridge until then (the run's
  // own few calls with it); the wall-clock times bracket it for the driver
  // (which reads the app's disk writes between them), and the page stays
  // still for a second after it so that nothing else lands there.
  async function measuredSave() {
    const sentBefore = await hostSent();
    const before = crossedNow();
    const markedAt = Date.now();
    const t0 = performance.now();
    let shownAt = null;
    const outcome = await new Promise((resolve) => {
      const probe = () => {
        const screen = document.querySelector(".result-screen");
        if (!screen) return false;
        if (shownAt === null) shownAt = performance.now();
        const line = text(screen.querySelector(".eyebrow") || screen);
        if (line !== "训练记录已保存" && line !== "记录尚未保存") return false;
        observer.disconnect();
        clearTimeout(timer);
        resolve({ line, at: performance.now(), wall: Date.now() });
        return true;
      };
      const observer = new MutationObserver(probe);
      const timer = setTimeout(() => {
        observer.disconnect();
        resolve({ line: "timed out", at: performance.now(), wall: Date.now() });
      }, storeWaitMs);
      observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      probe();
    });
    const bridge = crossedSince(before);
    bridge.hostSent = hostSentSince(sentBefore, await hostSent());
    await sleep(1000);
    return {
      saved: outcome.line === "训练记录已保存",
      line: outcome.line,
      // null: the result screen was up before the count began (the run ended early)
      resultToSavedMs: shownAt === null || shownAt === t0 ? null : outcome.at - shownAt,
      markToResultMs: shownAt === null ? null : shownAt - t0,
      markedAt,
      savedAt: outcome.wall,
      bridge,
      alert: alertShown() ? alertText() : null,
      error: text(document.querySelector(".result-screen [role=alert]") || document.createElement("p")),
    };
  }

  // A start that finds no data to show (the store file refused) opens on
  // the onboarding: reported, and the phase ends there.
  const onboarding = () => findButton("创建档案并继续");
  async function trackAgain() {
    const start = await homePainted(storeWaitMs, onboarding);
    await post({
      step: "started",
      home: start.home,
      homePaintedAt: start.paintedAt,
      alert: alertShown() ? alertText() : null,
      notes: [...document.querySelectorAll(".storage-inline-error")].map(text),
      bridge: { ...crossedNow(), hostSent: await hostSent() },
    });
    if (!start.home) {
      await shot("started-without-home");
      return;
    }
    const saves = [await track(measuredSave)];
    if (saves[0].saved) {
      await click("返回首页");
      await homePainted(storeWaitMs);
      saves.push(await runTracking(measuredSave));
    }
    await post({ step: "tracked", saves, alert: alertShown(), text: document.body.innerText.slice(0, 600) });
  }
  async function home() {
    const start = await homePainted(storeWaitMs, onboarding);
    const bridge = { ...crossedNow(), hostSent: await hostSent() };
    await sleep(1500);
    await post({
      step: "home",
      home: start.home,
      homePaintedAt: start.paintedAt,
      bridge,
      alert: alertShown(),
      text: document.body.innerText.slice(0, 600),
    });
  }

  async function crash() {
    await waitFor("home page", () => document.querySelector(".nh-cta"));
    await post({ step: "home", participant: document.body.innerText.includes("路测用户") });
    await new Promise(() => {}); // the driver ends the run
  }

  if (phase === "track" || phase === "home") countBridge();
  const steps = { first, again, crash, seed, start, bench, roundtrip, save, track: trackAgain, home };
  __road.start(() => steps[phase](), log);
})();
