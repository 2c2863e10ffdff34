// The report of a long history exported as a PDF in the real window (run by
// report_pdf_test.py, which seeds the history and answers the save chooser):
// the records list, the full report, 导出 PDF up to its end. Reports how long
// each took, what the export's progress showed, the page's longest step
// during the export and every alert.
// Options (set by the runner): __reportLimitMs, the longest wait for the export.
__road.start(async () => {
  const { waitFor, click, post, text, findButton, sleep } = __road;
  const alerts = [];
  window.alert = (message) => alerts.push(String(message));

  const home = await waitFor("the home page", () => [...document.querySelectorAll(".nh-cta-ghost")].find((b) => text(b).includes("训练记录")), 60000);
  let at = performance.now();
  home.click();
  await waitFor("the records list", () => document.querySelector(".records-page .record-row"), 120000);
  await __road.frame();
  const recordsMs = performance.now() - at;
  const counts = [...document.querySelectorAll(".record-summary b")].map((b) => Number(text(b)));
  await post({ step: "records", screenshot: "records", recordsMs, counts });

  at = performance.now();
  await click("查看完整报告");
  await waitFor("the report", () => document.querySelector(".zuzu-report-records article"), 120000);
  await __road.frame();
  const reportMs = performance.now() - at;
  const report = document.querySelector(".zuzu-report");
  const toolbar = report.querySelector(".zuzu-report-toolbar");
  // The height a capture lays out: the report without its toolbar and the room below it.
  const laidOut = report.getBoundingClientRect().height - toolbar.getBoundingClientRect().height - parseFloat(getComputedStyle(toolbar).marginBottom);
  const cover = Number(text(report.querySelector(".zuzu-report-cover-count strong")));
  await post({ step: "report", screenshot: "report", reportMs, cover, width: report.getBoundingClientRect().width, height: laidOut });

  // The longest the page went without running a timer during the export:
  // its longest step, in which it drew no frame and took no input.
  // Steps over 100 ms are kept too (the first 200), each as [its start in ms
  // from the click, its length], beside the progress's times.
  let longestStepMs = 0;
  const longSteps = [];
  let lastTick = performance.now();
  const ticker = setInterval(() => {
    const now = performance.now();
    const step = now - lastTick;
    longestStepMs = Math.max(longestStepMs, step);
    if (step > 100 && longSteps.length < 200) longSteps.push([Math.round(lastTick - at), Math.round(step)]);
    lastTick = now;
  }, 5);
  at = performance.now();
  await click("导出 PDF");
  const progress = [];
  const progressMs = [];
  let busy = true;
  let pictured = false;
  const end = Date.now() + __reportLimitMs;
  while (Date.now() < end) {
    const status = report.querySelector(".zuzu-report-export [role=status]");
    if (status && progress[progress.length - 1] !== text(status)) {
      progress.push(text(status));
      progressMs.push(Math.round(performance.now() - at));
    }
    const button = findButton("导出 PDF", document, true);
    if (button) {
      busy = false;
      break;
    }
    if (!findButton("正在生成 PDF…")) throw new Error("the export button reads neither 导出 PDF nor 正在生成 PDF…");
    if (status && !pictured) {
      pictured = true;
      await post({ step: "exporting", screenshot: "exporting", status: text(status) });
    }
    await sleep(100);
  }
  const exportMs = performance.now() - at;
  clearInterval(ticker);
  await post({ step: "exported", exportMs, longestStepMs: Math.round(longestStepMs), longSteps, busy, progress, progressMs, alerts });
});
