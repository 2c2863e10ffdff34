// Scrolls a long list of the page to its end as a user holding End would,
// and measures what it costs: the time until every row is shown, and the
// longest step, the longest gap between two of the page's frames meanwhile
// (the time the page was blocked). Plain JavaScript put into the page by the
// browser benchmark (e2e/recordsScrollBench.ts) and by the real window's
// (native/bench/records), so that both measure alike.
//
//   await window.__scrollListToEnd({ rows: ".record-row", rest: ".record-rows-rest" })
//   -> { rows, totalMs, longestStepMs, steps: [{ rows, ms }], frames }
window.__scrollListToEnd = async function scrollListToEnd({ rows, rest, limitMs = 600000 }) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const count = () => document.querySelectorAll(rows).length;
  // The element that scrolls the list: its nearest scrolled ancestor, or the page.
  const scroller = (() => {
    for (let el = document.querySelector(rows)?.parentElement; el; el = el.parentElement) {
      const style = getComputedStyle(el);
      if (/(auto|scroll)/.test(style.overflowY) && el.scrollHeight > el.clientHeight) return el;
    }
    return document.scrollingElement || document.documentElement;
  })();
  const toEnd = () => {
    scroller.scrollTop = scroller.scrollHeight;
  };
  const steps = [];
  let shown = count();
  let frames = 0;
  let longest = 0;
  const started = await frame();
  let last = started;
  toEnd();
  // The list is at its end once no room is held for rows to come and two
  // frames in a row added none.
  let still = 0;
  while (still < 2) {
    const now = await frame();
    frames += 1;
    const gap = now - last;
    last = now;
    longest = Math.max(longest, gap);
    const n = count();
    if (n !== shown) {
      steps.push({ rows: n, ms: Math.round(gap) });
      shown = n;
      still = 0;
    } else if (!document.querySelector(rest)) {
      still += 1;
    }
    if (now - started > limitMs) throw new Error(`the list did not reach its end in ${limitMs} ms (${n} rows)`);
    toEnd();
  }
  return { rows: shown, totalMs: Math.round(last - started), longestStepMs: Math.round(longest), steps, frames };
};
