// The first window of second_start_test.py: once its page stands it says
// so, then waits for the test handler's reply to {"untilShown": true},
// which comes when a second start has shown the window. Started without
// the data folder's lock, it waits for the page's notice of it instead.
// second_start_test.py puts page_prelude.js in front.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const { post, waitFor } = __road;

  async function run() {
    if (globalThis.__velmoraUnlocked) {
      // A start without the data folder's lock: the page says so.
      await waitFor("the unlocked notice", () => document.body?.textContent?.includes("数据文件夹未加锁"), 60000);
      await post({ step: "done", last: true, unlocked: String(globalThis.__velmoraUnlocked) });
      return;
    }
    await waitFor("the page", () => document.querySelector("#root")?.childElementCount, 60000);
    await post({ step: "ready" });
    await post({ step: "waiting", untilShown: true });
    await post({ step: "done", last: true, shown: true });
  }

  run().catch((error) => post({ step: "failed", last: true, failed: String(error) }));
})();
