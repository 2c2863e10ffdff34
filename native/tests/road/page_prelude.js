// The page helpers every injected driver of the real window shares. The
// runners (road_desktop.py, games_road.py and the benchmarks) put this file
// in front of each driver script, followed by the driver's option line; a
// driver takes what it needs from `__road`. Nothing here runs on its own.
var __road = (() => {
  "use strict";
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // A message to the test handler: one line of the report (and, with a
  // "screenshot" member, the named picture, taken before the answer).
  const post = (message) => window.webkit.messageHandlers.velmoraTest.postMessage(JSON.stringify(message));
  const text = (el) => (el.textContent || "").replace(/\s+/g, " ").trim();
  async function waitFor(what, probe, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; page text: ${text(document.body).slice(0, 600)}`);
      await sleep(50);
    }
  }
  const visible = (el) => el.offsetParent !== null || el.getClientRects().length > 0;
  // A shown button by its whole text (a string) or a pattern over it;
  // `enabled` leaves out disabled ones.
  function findButton(label, scope = document, enabled = false) {
    const exact = typeof label === "string";
    return [...scope.querySelectorAll("button")].find(
      (b) => visible(b) && !(enabled && b.disabled) && (exact ? text(b) === label : label.test(text(b))),
    );
  }
  // A form field by the start of its label's text.
  function control(labelText) {
    const label = [...document.querySelectorAll("label")].find((l) => text(l).startsWith(labelText));
    if (!label) return null;
    return label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector("input, select, textarea");
  }
  // React listens for the native input event and reads the value through the
  // prototype's setter, as typing would set it.
  function setValue(el, value) {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  }
  async function fill(labelText, value) {
    setValue(await waitFor(`field ${labelText}`, () => control(labelText)), value);
  }
  const hasText = (needle) => document.body.innerText.includes(needle);
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Clicks the shown, enabled button `label` (in `scope`) once there is one.
  async function click(label, timeoutMs = 30000, scope = document) {
    (await waitFor(`enabled button ${label}`, () => findButton(label, scope, true), timeoutMs)).click();
  }
  // On the home page: connects the simulated head sensor on the settings
  // page, sets its neutral once the stream runs (the button is enabled then;
  // a busy machine may take a while) and goes back; `home` waits for the
  // home page.
  async function connectHead(home) {
    const wait = (what, probe) => waitFor(what, probe, 30000);
    document.querySelector(".nh-device").click();
    await wait("the settings page", () => hasText("头部旋转角度输入"));
    await click("真实设备");
    if (!hasText("蓝牙已连接")) {
      await click(/^(搜索设备|重新搜索)$/);
      const device = await wait("the simulated head sensor", () =>
        [...document.querySelectorAll(".zuzu-device-list button")].find((b) => text(b).includes("WT9011DCL-BT50")),
      );
      device.click();
    }
    await wait("the head sensor connected", () => hasText("蓝牙已连接"));
    await click(/^(设置中立位|重新校准)$/);
    await wait("the neutral set", () => findButton("重新校准", document, true));
    await sleep(300);
    const back = await wait("the way back home", () =>
      [...document.querySelectorAll("button, a")].find((b) => visible(b) && /首页/.test(text(b))),
    );
    back.click();
    await home();
  }
  // On a game's setup: connects the simulated chest sensor in its panel and
  // calibrates it.
  async function connectChest() {
    const panel = await waitFor("the chest panel", () => document.querySelector(".thorax-device-panel"), 30000);
    if (!hasText("胸口 IMU 已连接")) {
      await click(/^(搜索|重新搜索)胸口设备$/, 30000, panel);
      const device = await waitFor(
        "the simulated chest sensor",
        () => [...panel.querySelectorAll(".thorax-device-list button")].find((b) => !b.disabled && text(b).includes("WT901BLE68")),
        30000,
      );
      device.click();
    }
    await waitFor("the chest sensor connected", () => hasText("胸口 IMU 已连接"), 30000);
    await click(/^(重新)?校准胸口$/, 30000, panel);
  }
  // Runs `main` once the page has loaded, then reports "done", or "failed"
  // with the error and a picture of the page.
  function start(main, steps = []) {
    const run = async () => {
      try {
        await main();
        await post({ step: "done", last: true, steps });
      } catch (e) {
        await post({ step: "failed", screenshot: "failed" }).catch(() => {});
        await post({ step: "failed", last: true, failed: e && e.message ? `${e.message}\n${e.stack}` : String(e), steps });
      }
    };
    if (document.readyState === "complete") run();
    else window.addEventListener("load", run, { once: true });
  }
  // The games as a user meets them: the home-page card, the steps of the
  // setup up to the start button (`mode`: a choice clicked first; `chest`:
  // the chest sensor is connected and calibrated; `calibrate`: the head's
  // neutral), the start button, what shows that play has begun, and for the
  // racer what shows its ride has moved. Keyed by programme id.
  const arcade = (card) => ({ card, calibrate: /^(重新)?校准$/, start: "开始" });
  const games = {
    birdCanyon: arcade("飞鸟穿峡谷"),
    paddleBall: arcade("弹板打砖块"),
    harborPilot: arcade("海港领航"),
    deepSeaRescue: arcade("深海升降站"),
    fireflyCatch: arcade("萤火虫捕手"),
    rhythmLights: arcade("节奏点灯"),
    memoryQuest: arcade("记忆探险"),
    airCombatSurvival: {
      card: "空战生存",
      calibrate: /^(重新)?校准中立位$/,
      start: "进入战场",
      playing: () => document.querySelector(".air-combat-game") && !findButton("进入战场", document, true),
    },
    valleyFlight3d: {
      card: "山谷飞行",
      calibrate: /^(重新)?校准中立位$/,
      start: "开始飞行",
      playing: () => document.querySelector(".valley-flight-game.is-playing.is-rendering"),
      // the race's own clock has moved on: its countdown (which starts only
      // once the race's world is ready) is over, and there is a flight to save
      rode: () => {
        const stats = text(document.querySelector(".valley-flight-stats") || document.body);
        const time = stats.match(/总计时 (\d+):(\d+)/);
        return !!time && Number(time[1]) * 60 + Number(time[2]) > 0;
      },
    },
    trafficRacer3d: {
      card: "车辆竞速",
      start: /^进入游戏/,
      playing: () => document.querySelector(".traffic-racer-game.is-playing.is-rendering"),
      // the ride's own clock or distance has moved on
      rode: () => {
        const board = text(document.querySelector(".traffic-racer-scoreboard") || document.body);
        const time = board.match(/驾驶用时 (\d+):(\d+)/);
        const distance = board.match(/距离 ([\d.]+)/);
        return (time && Number(time[1]) * 60 + Number(time[2]) > 0) || (distance && Number(distance[1]) > 0);
      },
    },
    depthRolling3d: {
      card: "纵深滚球",
      calibrate: /^(重新)?校准中立位$/,
      start: "开始闯关",
      playing: () => document.querySelector(".depth-rolling-game.is-rendering") && !findButton("开始闯关", document, true),
    },
    rollerCoasterTreasure3d: {
      card: "过山车寻宝",
      start: "开始寻宝",
      playing: () => document.querySelector(".roller-coaster-game.is-playing.is-rendering"),
    },
    targetGuard: { card: "靶心守门", mode: "头部＋胸口", chest: true, calibrate: /^(重新)?校准$/, start: "开始训练" },
    alpineSki3d: {
      card: "高山滑雪",
      mode: /^头部＋胸口/,
      chest: true,
      calibrate: /^(重新)?校准$/,
      start: "开始滑雪",
      playing: () => document.querySelector(".alpine-ski-page.is-playing"),
    },
  };

  return { sleep, post, text, waitFor, visible, findButton, click, connectHead, connectChest, control, setValue, fill, hasText, frame, start, games };
})();
