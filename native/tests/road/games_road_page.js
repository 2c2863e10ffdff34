// Drives one game of the application window the way a user meets it, for
// games_road.py. Injected at document start (VELMORA_TEST_SCRIPT) after the
// shared helpers (page_prelude.js) and one line from the driver:
//   var __gameRoad = { game: "<id>", playLimitMs: N, loadLimitMs: N, gameSeconds: S };
// On a fresh data folder: onboarding, the simulated head sensor connected on
// the settings page, the game opened from its home-page card (with the chest
// sensor connected in its setup where the game steers by the chest), started,
// and played until the frame driver has advanced the game by `gameSeconds`
// of its own time (frames stepped and their time steps, read from
// `__velmoraFrames`; time the game spends paused is not counted), resuming
// the game whenever it pauses itself. Then it is ended and saved, and its
// record is looked up in the records list and on the report screen.
//
// Report lines: "window" (the page's size), "running" (the picture of the
// game in play, with the stretch's figures), "result", "records", "report",
// and on a stretch that cannot finish a failure naming the game, its state
// and the frames stepped.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const options = typeof __gameRoad === "object" && __gameRoad ? __gameRoad : {};
  const { sleep, post, text, visible, hasText, frame, fill } = __road;
  const waitFor = (what, probe, timeoutMs = 30000) => __road.waitFor(what, probe, timeoutMs);
  const findButton = (label, scope) => __road.findButton(label, scope, true);
  const click = (label, timeoutMs, scope) => __road.click(label, timeoutMs, scope);
  const loadLimitMs = options.loadLimitMs || 300000;
  const steps = [];

  const games = __road.games;

  // What a game shows when it has paused itself (a long frame, a lost
  // focus, a lost signal), and what moves a game on from a step of its own
  // between the start and play (the racer's practice ride).
  const resumeLabels = /^(继续|继续训练|继续寻宝|继续飞行|继续试驾|准备好了，继续|开始驾驶)$/;
  const onwardLabels = /^(跳过试驾，开始|开始正式驾驶)$/;
  const saveLabels = /^(结束并保存|保存本局结果|保存训练记录)$/;
  // Texts of a game that failed rather than played.
  const errorTexts = /出错|错误|无法(创建|加载|载入|启动|初始化|建立)|(载入|加载|读取|检查|审计)失败|渲染中断|画面已中断|WebGL/;

  const counter = () => globalThis.__velmoraFrames || { frames: 0, gameSeconds: 0 };
  const pageText = () => text(document.body).slice(0, 500);

  async function shot(name, extra = {}) {
    await frame();
    await frame();
    steps.push(name);
    await post({ step: name, screenshot: name, text: document.body.innerText.slice(0, 600), ...extra });
  }

  async function home() {
    return waitFor("home page", () => document.querySelector(".nh-cta"), 60000);
  }

  async function onboard() {
    await waitFor("onboarding", () => __road.findButton("创建档案并继续"), 60000);
    await fill("姓名", "路测用户");
    await click("创建档案并继续");
    await home();
    await post({ step: "window", width: innerWidth, height: innerHeight });
  }

  const connectHead = () => __road.connectHead(home);
  const connectChest = () => __road.connectChest();

  // Plays until the game has advanced `gameSeconds` of its own time (the
  // racer: its ride's clock or distance above 0 too), or ended the round by
  // itself (the driver asks for a shorter least time then), counting only stretches in
  // which it showed no pause, and resuming it whenever it paused itself.
  async function play(g) {
    const want = options.gameSeconds || 2;
    const end = Date.now() + (options.playLimitMs || 240000);
    const stretch = { frames: 0, gameSeconds: 0, resumes: 0, pausedAt: [] };
    let last = null;
    let shown = false;
    let reportedAt = Date.now();
    const state = (resume, onward, started) =>
      resume ? `paused (${text(resume)})` : onward ? `waiting on ${text(onward)}` : started ? "playing" : "not started";
    for (;;) {
      const errorText = (document.body.innerText.match(errorTexts) || [null])[0];
      if (errorText) throw new Error(`${options.game} shows an error (${errorText}) after ${stretch.frames} frames; page text: ${pageText()}`);
      const resume = findButton(resumeLabels);
      const onward = findButton(onwardLabels);
      const started = !g.playing || g.playing();
      const now = counter();
      if (resume || onward || !started) {
        last = null;
        if (resume) {
          stretch.resumes++;
          stretch.pausedAt.push(pageText().slice(0, 160));
          resume.click();
        } else if (onward) {
          onward.click();
        }
      } else {
        if (last) {
          stretch.frames += now.frames - last.frames;
          stretch.gameSeconds += now.gameSeconds - last.gameSeconds;
        }
        last = now;
        // A round the game itself ended (the boat on a reef, the bird on a
        // wall: its card offers to save the round) ends the stretch there.
        const ended = stretch.frames > 0 && findButton("保存本局结果");
        if (ended && stretch.gameSeconds < want && !shown) {
          shown = true;
          stretch.endedByGame = true;
          await shot("running", { game: options.game, ...stretch });
          return stretch;
        }
        if (stretch.gameSeconds >= want && (!g.rode || g.rode()) && !shown) {
          shown = true;
          await shot("running", { game: options.game, ...stretch });
          if (document.body.innerText.match(errorTexts)) continue;
          return stretch;
        }
      }
      // Where the stretch stands, now and then: what a run ended from
      // outside (a page that stopped answering) reports.
      if (Date.now() - reportedAt > 10000) {
        reportedAt = Date.now();
        await post({ step: "progress", state: state(resume, onward, started), frames: stretch.frames, gameSeconds: stretch.gameSeconds, resumes: stretch.resumes });
      }
      if (Date.now() > end) {
        await shot("stalled").catch(() => {});
        throw new Error(
          `${options.game} did not play ${want} s of game time${g.rode ? " with its ride moving" : ""} within ${Math.round((options.playLimitMs || 240000) / 1000)} s: ` +
            `state ${state(resume, onward, started)}, ${stretch.frames} frames stepped, ${stretch.gameSeconds.toFixed(2)} s of game time, ` +
            `${stretch.resumes} resumes; page text: ${pageText()}`,
        );
      }
      await sleep(100);
    }
  }

  // Ends the game and saves it: the save buttons it shows, one after the
  // other (a pause menu, a closing card), until the record is saved.
  async function finish() {
    const end = Date.now() + loadLimitMs;
    for (;;) {
      if (hasText("记录已保存")) return;
      const save = findButton(saveLabels);
      if (save) save.click();
      else {
        const pause = findButton("暂停");
        if (pause) pause.click();
      }
      if (Date.now() > end) throw new Error(`${options.game} was not saved; page text: ${pageText()}`);
      await sleep(300);
    }
  }

  async function records(g) {
    const back = await waitFor("the way back home", () => findButton("返回首页"));
    back.click();
    await home();
    [...document.querySelectorAll(".nh-cta-ghost")].find((b) => text(b).includes("训练记录")).click();
    const rows = await waitFor("a stored session in the records list", () => {
      const list = [...document.querySelectorAll(".record-row")];
      return list.length > 0 ? list : null;
    });
    await shot("records", { rows: rows.map(text) });
    await click("查看完整报告");
    await waitFor("the report", () => [...document.querySelectorAll("h1")].some((h) => text(h) === "路测用户"));
    await sleep(500);
    await shot("report", { reportText: text(document.body).slice(0, 4000), card: g.card });
  }

  async function road() {
    const g = games[options.game];
    if (!g) throw new Error(`no such game ${options.game}`);
    await onboard();
    await connectHead();
    const card = await waitFor(`the card ${g.card}`, () =>
      [...document.querySelectorAll(".nh-card")].find((c) => text(c).includes(g.card)),
    );
    card.click();
    if (g.mode) await click(g.mode, loadLimitMs);
    if (g.chest) await connectChest();
    if (g.calibrate) await click(g.calibrate, loadLimitMs);
    await click(g.start, loadLimitMs);
    steps.push("started");
    await post({ step: "started", game: options.game, counter: counter() });
    const stretch = await play(g);
    await finish();
    await shot("result", { game: options.game, stretch });
    await records(g);
  }

  __road.start(road, steps);
})();
