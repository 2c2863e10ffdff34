// The first window of second_start_test.py: once its page stands it says
// so, then asks the host (through the test handler's reply) whether a
// second start has shown it, until one has.
// second_start_test.py puts page_prelude.js in front.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const { post, sleep, waitFor } = __road;
  const shown = (reply) => JSON.parse(reply || "{}").shown || 0;

  async function run() {
    await waitFor("the page", () => document.querySelector("#root")?.childElementCount, 60000);
    let count = shown(await post({ step: "ready" }));
    while (count === 0) {
      await sleep(100);
      count = shown(await post({ step: "waiting" }));
    }
    await post({ step: "done", last: true, shown: count });
  }

  run().catch((error) => post({ step: "failed", last: true, failed: String(error) }));
})();
