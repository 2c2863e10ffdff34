// The records list and the full report of a long history in the real window
// (run by records_bench.py, which seeds the history): End on each freshly
// opened list, then the list scrolled from its top to its end a view a
// frame. Reports, per list, the time to the last row after End and the
// longest step meanwhile, the scroll's total and longest step, the rows
// seen and the most rows on the page at once; with __walk, Page Down every
// 110 ms through the records list from its top (the longest frame gap, the
// gaps over 100 and 200 ms).
// Options (set by the runner): __scrollLimitMs, the longest wait for one list;
// __sessions, the history's length; __walk; __uneven, rows of some kinds
// taller than others.
__road.start(async () => {
  const { waitFor, click, post, text } = __road;
  const figures = (end, through) => ({
    endMs: end.ms,
    endLongestMs: end.longestStepMs,
    totalMs: through.totalMs,
    longestStepMs: through.longestStepMs,
    seen: through.seen,
    mostRows: through.mostRows,
  });
  const measure = async (rows) => {
    const end = await window.__listEnd({ rows, count: __sessions, limitMs: __scrollLimitMs });
    const through = await window.__scrollListThrough({ rows, count: __sessions, limitMs: __scrollLimitMs });
    return figures(end, through);
  };

  const home = await waitFor("the home page", () => [...document.querySelectorAll(".nh-cta-ghost")].find((b) => text(b).includes("训练记录")), 60000);
  if (__uneven) window.__unevenRows();
  home.click();
  await waitFor("the records list", () => document.querySelector(".records-page .record-row"), 120000);
  await __road.frame();
  await post({ step: "records", ...(await measure(".records-page .record-row")) });
  if (__walk) {
    const walk = await window.__pageDownWalk({ rows: ".records-page .record-row", count: __sessions, everyMs: 110, limitMs: 3 * __scrollLimitMs });
    await post({ step: "walk", ...walk });
  }

  window.scrollTo(0, 0);
  await click("查看完整报告");
  await waitFor("the report", () => document.querySelector(".zuzu-report-records > article"), 120000);
  await __road.frame();
  await post({ step: "report", ...(await measure(".zuzu-report-records > article")) });
});
