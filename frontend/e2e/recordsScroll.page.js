// Measures a long list of the page the way a user goes through it: End on
// the freshly opened list, pressed once (the time until its last row is
// shown), scrolling it from the top to its end a view at a time (the total,
// and the longest step: the longest gap between two of the page's frames
// meanwhile, the time the page was blocked), and Page Down pressed at a
// steady pace from the top to the end (the longest frame gaps). Rows carry
// data-index, their place in the list. Plain JavaScript put into the page by the browser benchmark
// (e2e/recordsScrollBench.ts) and by the real window's (native/bench/records),
// so that both measure alike.
//
//   await window.__listEnd({ rows: ".record-row", count })
//   -> { ms, longestStepMs, rowsOnPage, heap }
//   await window.__scrollListThrough({ rows: ".record-row", count })
//   -> { totalMs, longestStepMs, frames, seen, mostRows, heap }
//   await window.__pageDownWalk({ rows: ".record-row", count, everyMs: 110 })
//   -> { totalMs, steps, frames, longestMs, over100, over200, heap }
//   window.__unevenRows()
//   -> rows of some kinds taller than others from here on (as other fonts may lay them out)
(() => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const heap = () => (performance.memory ? performance.memory.usedJSHeapSize : null);
  // The element that scrolls the list: its nearest scrolled ancestor, or the page.
  const scrollerOf = (rows) => {
    for (let el = document.querySelector(rows)?.parentElement; el; el = el.parentElement) {
      const style = getComputedStyle(el);
      if (/(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight) return el;
    }
    return document.scrollingElement || document.documentElement;
  };
  const viewHeight = (scroller) => (scroller === document.scrollingElement ? window.innerHeight : scroller.clientHeight);
  const atEnd = (scroller) => scroller.scrollTop + viewHeight(scroller) >= scroller.scrollHeight - 1;
  // The list's last row stands whole in the view.
  const lastShown = (rows, count) => {
    const row = document.querySelector(`${rows}[data-index="${count - 1}"]`);
    if (!row) return false;
    const box = row.getBoundingClientRect();
    return box.height > 0 && box.top >= -1 && box.bottom <= window.innerHeight + 1;
  };

  window.__unevenRows = function unevenRows() {
    const style = document.createElement("style");
    style.textContent = `
      .record-row:has(.record-icon.assessment), .zuzu-report-records > article:has(.assessment) { padding-block: 60px; }
      .record-row:has(.record-icon.hTrace), .zuzu-report-records > article:has(.hTrace) { padding-block: 30px; }`;
    document.head.appendChild(style);
  };

  // A key pressed on the page: the page's own handler first; where it leaves
  // the key alone, `fallback` does what the browser would.
  const press = (key, fallback) => {
    const target = document.activeElement && document.activeElement !== document.body ? document.activeElement : document.body;
    const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    if (target.dispatchEvent(event)) fallback();
  };

  // End pressed once on the list: the page scrolled to its end as it stands
  // unless the page takes the key over; nothing is pressed again.
  window.__listEnd = async function listEnd({ rows, count, limitMs = 60000 }) {
    const scroller = scrollerOf(rows);
    const started = await frame();
    let last = started;
    let longest = 0;
    press("End", () => {
      scroller.scrollTop = scroller.scrollHeight;
    });
    for (;;) {
      const now = await frame();
      longest = Math.max(longest, now - last);
      last = now;
      if (lastShown(rows, count)) break;
      if (now - started > limitMs) throw new Error(`the last row was not shown in ${limitMs} ms of one End`);
    }
    return { ms: Math.round(last - started), longestStepMs: Math.round(longest), rowsOnPage: document.querySelectorAll(rows).length, heap: heap() };
  };

  // Page Down every `everyMs` from the top until the last row is shown: each
  // press scrolls the page by a view less a line at once.
  // Reports the frame gaps meanwhile.
  window.__pageDownWalk = async function pageDownWalk({ rows, count, everyMs = 110, limitMs = 900000 }) {
    const scroller = scrollerOf(rows);
    scroller.scrollTop = 0;
    await frame();
    await frame();
    const gaps = [];
    let running = true;
    let last = await frame();
    const started = last;
    const watch = (now) => {
      gaps.push(now - last);
      last = now;
      if (running) requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
    let steps = 0;
    try {
      while (!(atEnd(scroller) && lastShown(rows, count))) {
        if (performance.now() - started > limitMs) throw new Error(`Page Down did not reach the end in ${limitMs} ms`);
        press("PageDown", () => scroller.scrollBy({ top: viewHeight(scroller) - 40, behavior: "instant" }));
        steps += 1;
        await new Promise((resolve) => setTimeout(resolve, everyMs));
      }
      await frame();
    } finally {
      running = false;
    }
    const longestMs = gaps.reduce((a, b) => Math.max(a, b), 0);
    return {
      totalMs: Math.round(performance.now() - started),
      steps,
      frames: gaps.length,
      longestMs: Math.round(longestMs),
      over100: gaps.filter((g) => g > 100).length,
      over200: gaps.filter((g) => g > 200).length,
      heap: heap(),
    };
  };

  // From the top to the end a view at a time, one step a frame, as a user
  // holding Page Down would; every row must have been on the page once.
  window.__scrollListThrough = async function scrollListThrough({ rows, count, limitMs = 600000 }) {
    const scroller = scrollerOf(rows);
    scroller.scrollTop = 0;
    await frame();
    const seen = new Set();
    let mostRows = 0;
    const note = () => {
      const list = document.querySelectorAll(rows);
      mostRows = Math.max(mostRows, list.length);
      for (const row of list) seen.add(row.dataset.index);
    };
    note();
    const started = await frame();
    let last = started;
    let longest = 0;
    let frames = 0;
    for (;;) {
      scroller.scrollTop += viewHeight(scroller);
      const now = await frame();
      frames += 1;
      longest = Math.max(longest, now - last);
      last = now;
      note();
      if (atEnd(scroller) && lastShown(rows, count)) break;
      if (now - started > limitMs) throw new Error(`the list did not reach its end in ${limitMs} ms (${seen.size} rows seen)`);
    }
    return { totalMs: Math.round(last - started), longestStepMs: Math.round(longest), frames, seen: seen.size, mostRows, heap: heap() };
  };
})();
