// The records list and the full report of a long history, each scrolled to
// its end in the real window as a user holding End would (run by
// records_bench.py, which seeds the history). Reports, per list, the rows
// shown, the total time, the longest step and the first and last batch.
// Options (set by the runner): __scrollLimitMs, the longest wait for one list.
__road.start(async () => {
  const { waitFor, click, post, text } = __road;
  const figures = (s) => ({
    rows: s.rows,
    totalMs: s.totalMs,
    longestStepMs: s.longestStepMs,
    batches: s.steps.length,
    firstMs: s.steps.length ? s.steps[0].ms : 0,
    lastMs: s.steps.length ? s.steps[s.steps.length - 1].ms : 0,
  });

  const home = await waitFor("the home page", () => [...document.querySelectorAll(".nh-cta-ghost")].find((b) => text(b).includes("训练记录")), 60000);
  home.click();
  await waitFor("the records list", () => document.querySelector(".records-page .record-row"), 120000);
  await __road.frame();
  const records = await window.__scrollListToEnd({ rows: ".record-row", rest: ".record-rows-rest", limitMs: __scrollLimitMs });
  await post({ step: "records", ...figures(records) });

  await click("查看完整报告");
  await waitFor("the report", () => document.querySelector(".zuzu-report-records > article"), 120000);
  await __road.frame();
  const report = await window.__scrollListToEnd({ rows: ".zuzu-report-records > article", rest: ".zuzu-report-rows-rest", limitMs: __scrollLimitMs });
  await post({ step: "report", ...figures(report) });
});
