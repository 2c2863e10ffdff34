// The start after a killed restore, in the real window: waits for the home
// page and reports whether the page offers an unfinished save of its own
// and which crash copies its storage holds.
// restore_kill_window.py puts page_prelude.js and the phase line in front.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const { post, waitFor, hasText } = __road;

  async function run() {
    await waitFor("the home page", () => document.querySelector(".nh-device"), 60000);
    // The page's crash copies live in the data folder: none of them is left in its own storage.
    const localCopies = ["velmora-data-v1", "velmora-data-previous-v1", "velmora-data-pending-v1"].filter((key) => localStorage.getItem(key) !== null);
    await post({ step: "done", last: true, unfinishedSave: hasText("数据尚未可靠保存"), localCopies, text: document.body.textContent.slice(0, 400) });
  }

  run().catch((error) => post({ step: "failed", last: true, failed: String(error) }));
})();
