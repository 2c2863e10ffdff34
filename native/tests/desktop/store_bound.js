// Runs inside the application window of a test build (VELMORA_TEST_SCRIPT),
// started twice on one data folder by store_bound_test.py, which puts the
// phase in `__storePhase` above this text.
//
// "fill": as a page fills a store with its normal calls: a small key saved,
// a text of 32 MiB, then copies of it (33 of them take the file past the
// store's bound; in memory they share the one text), then a save. "again": the store is loaded anew and read.
// The report (one JSON line) goes to the test handler and ends the run.
(() => {
  "use strict";
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const copies = 33;

  async function fill(host, rid, report) {
    await host.invoke("plugin:store|set", { rid, key: "keep", value: { x: 1 } });
    report.keepSaved = await settle(host.invoke("plugin:store|save", { rid }));
    report.big = await settle(host.invoke("plugin:store|set", { rid, key: "k0", value: "x".repeat(32 << 20) }));
    report.copies = [];
    for (let i = 1; i <= copies; ++i) report.copies.push(await settle(host.invoke("plugin:store|set", { rid, key: "k" + i, from: "k0" })));
    report.saved = await settle(host.invoke("plugin:store|save", { rid }));
    // The next call is answered.
    report.keep = await settle(host.invoke("plugin:store|get", { rid, key: "keep" }));
  }

  async function again(host, rid, report) {
    report.keep = await settle(host.invoke("plugin:store|get", { rid, key: "keep" }));
    report.keys = await settle(host.invoke("plugin:store|keys", { rid }));
    report.k0 = await settle(host.invoke("plugin:store|get", { rid, key: "k0" }).then(([value]) => value.length));
  }

  async function main() {
    const host = window.__velmoraHost;
    const report = { part: "app", last: true, phase: __storePhase };
    const loaded = await settle(host.invoke("plugin:store|load", { path: "velmora-bound.json", options: { autoSave: false } }));
    report.load = loaded;
    if (loaded.ok) await (__storePhase === "fill" ? fill : again)(host, loaded.value, report);
    await window.webkit.messageHandlers.velmoraTest.postMessage(JSON.stringify(report));
  }

  const start = () =>
    main().catch((e) =>
      window.webkit.messageHandlers.velmoraTest.postMessage(
        JSON.stringify({ part: "failed", last: true, failed: String((e && e.stack) || e) }),
      ),
    );
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });
})();
