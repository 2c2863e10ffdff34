// Drives the backup panel of the real window (test build, VELMORA_TEST_SCRIPT)
// as a user would: the settings page, then "导出完整备份" ("export") or
// "恢复完整备份" ("restore", confirmed) with the file choosers answered by
// the window tests' GTK module (file_chooser.c). While the work runs it watches the
// progress bar and how long the page goes without a frame; the report's
// last line has what it saw. backup_window.py puts page_prelude.js and the
// phase line in front of this file.
(() => {
  "use strict";
  if (location.protocol !== "velmora:") return;
  const phase = typeof __roadPhase === "string" ? __roadPhase : "export";
  const { post, waitFor, hasText, click, fill, findButton } = __road;

  async function run() {
    // A fresh data folder opens on the onboarding: a first profile, as a
    // user restoring onto a new machine makes one.
    await waitFor("the home page or the onboarding", () => document.querySelector(".nh-device") || findButton("创建档案并继续"), 60000);
    if (!document.querySelector(".nh-device")) {
      await fill("姓名", "新电脑");
      await click("创建档案并继续");
    }
    await waitFor("the home page", () => document.querySelector(".nh-device"), 60000);
    document.querySelector(".nh-device").click();
    await waitFor("the backup panel", () => hasText("完整数据备份与恢复"), 30000);
    window.confirm = () => true;
    // Frames while the work runs: the longest gap shows whether the panel
    // stayed responsive.
    let last = performance.now();
    let longest = 0;
    let watching = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (watching) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const seen = [];
    const started = performance.now();
    const exporting = phase.startsWith("export");
    await click(exporting ? "导出完整备份" : "恢复完整备份");
    if (phase.endsWith("-close")) {
      // The window closes while the work runs: once the bar shows some of
      // it done and not all of it.
      // (A work that ended between two looks is reported so.)
      const midway = await waitFor(
        "the work under way",
        () => {
          const bar = document.querySelector(".data-management-progress progress");
          if (bar && bar.value > 0 && bar.value < bar.max) return { midway: true, done: bar.value, total: bar.max };
          if (document.querySelector(".data-operation-success, .storage-inline-error")) return { midway: false };
          return null;
        },
        600000,
      );
      await post({ step: "done", last: true, phase, ok: true, ...midway });
      return;
    }
    const outcome = await waitFor(
      "the end of the work",
      () => {
        const bar = document.querySelector(".data-management-progress");
        if (bar) {
          const label = bar.textContent;
          if (seen[seen.length - 1] !== label) seen.push(label);
        }
        const ok = document.querySelector(".data-operation-success");
        const error = document.querySelector(".storage-inline-error");
        // A restore ends on the settings page with its counts, also when it
        // brought another participant than the one the page was opened for.
        if (ok) return { ok: true, text: ok.textContent, participant: document.querySelector(".workspace-header strong")?.textContent };
        if (error) return { ok: false, text: error.textContent };
        return null;
      },
      600000,
    );
    watching = false;
    await post({
      step: "done",
      last: true,
      phase,
      ...outcome,
      ms: Math.round(performance.now() - started),
      progress: seen.slice(0, 3).concat(seen.length > 3 ? [seen[seen.length - 1]] : []),
      progressSteps: seen.length,
      longestFrameGapMs: Math.round(longest),
    });
  }

  run().catch((error) => post({ step: "failed", last: true, failed: String(error) + (error && error.stack ? "\n" + error.stack : "") }));
})();
