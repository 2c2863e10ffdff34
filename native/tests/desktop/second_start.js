// The first window of second_start_test.py: once its page stands it says
// so, then waits for the test handler's reply to {"untilShown": true},
// which comes when a second start has shown the window.
// second_start_test.py puts page_prelude.js in front.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const { post, waitFor } = __road;

  async function run() {
    await waitFor("the page", () => document.querySelector("#root")?.childElementCount, 60000);
    await post({ step: "ready" });
    await post({ step: "waiting", untilShown: true });
    await post({ step: "done", last: true, shown: true });
  }

  run().catch((error) => post({ step: "failed", last: true, failed: String(error) }));
})();
