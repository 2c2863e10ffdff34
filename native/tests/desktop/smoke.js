// Runs inside the application window of a test build (injected at document
// start through VELMORA_TEST_SCRIPT) and reports what the page saw to the
// test handler, which writes it out and takes the screenshot; then it loads
// the foreign page (VELMORA_TEST_FOREIGN_ORIGIN), whose report ends the run.
(() => {
  "use strict";
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));

  async function main() {
    const report = { uri: location.href, secure: window.isSecureContext, bridge: !!window.__velmoraHost };
    const host = window.__velmoraHost;
    report.previous = localStorage.getItem("velmora-smoke-token");
    localStorage.setItem("velmora-smoke-token", `token-${Date.now()}-${Math.random()}`);
    report.token = localStorage.getItem("velmora-smoke-token");
    try {
      report.uuid = crypto.randomUUID();
    } catch (e) {
      report.uuid = String(e);
    }
    report.size = [window.innerWidth, window.innerHeight];

    // An own command and the event it emits, through the bridge contract.
    const event = new Promise((resolve) => {
      const callback = host.registerCallback(resolve);
      report.listen = settle(
        host.invoke("plugin:event|listen", { event: "airpods-head-status", target: { kind: "Any" }, handler: callback }),
      );
    });
    report.listen = await report.listen;
    report.command = await settle(host.invoke("airpods_head_start", {}));
    report.event = await Promise.race([event, sleep(5000).then(() => "timeout")]);

    // Responses of the own scheme: headers, the page policy, ranges, fallbacks.
    const page = await fetch("index.html");
    const script = document.querySelector("script[type=module]");
    const js = await fetch(script.src);
    const part = await fetch("index.html", { headers: { Range: "bytes=0-9" } });
    const unknown = await fetch("no/such/page");
    report.served = {
      pageType: page.headers.get("content-type"),
      pagePolicy: page.headers.get("content-security-policy"),
      pageNosniff: page.headers.get("x-content-type-options"),
      permissions: page.headers.get("permissions-policy"),
      scriptType: js.headers.get("content-type"),
      scriptPolicy: js.headers.get("content-security-policy"),
      scriptNosniff: js.headers.get("x-content-type-options"),
      partStatus: part.status,
      partLength: (await part.arrayBuffer()).byteLength,
      partRange: part.headers.get("content-range"),
      unknownStatus: unknown.status,
      unknownType: unknown.headers.get("content-type"),
      scripts: document.querySelectorAll("script[src]").length,
    };

    // Malformed messages and refused calls are answered, never fatal.
    const handler = window.webkit.messageHandlers.velmora;
    report.malformed = [];
    for (const message of [42, null, "text", { cmd: 7, args: "{}" }, { cmd: "x", args: "{not json" }, { cmd: "x", args: "[]" },
      { cmd: "plugin:fs|write_file", args: '{"path":"/tmp/x","data":{"__velmoraBytes":3}}', bytes: [] }]) {
      report.malformed.push(await settle(handler.postMessage(message)));
    }
    report.unknown = await settle(host.invoke("no_such_command", {}));
    report.outside = await settle(host.invoke("plugin:fs|write_text_file", { path: "/tmp/velmora-smoke-outside.txt", contents: "x" }));
    report.bytesOutside = await settle(host.invoke("plugin:fs|write_file", { path: "/tmp/velmora-smoke-outside.bin", data: new Uint8Array([1, 2, 3]) }));
    report.notGranted = await settle(host.invoke("plugin:updater|check", {}));

    // Navigation away from the application origin does not happen.
    location.assign("http://127.0.0.1:9/");
    await sleep(300);
    report.afterNavigation = location.href;

    // The key-value store writes its file into the data folder.
    const store = await settle(host.invoke("plugin:store|load", { path: "velmora-smoke.json", options: { autoSave: false, defaults: {} } }));
    if (store.ok) {
      await host.invoke("plugin:store|set", { rid: store.value, key: "token", value: report.token });
      report.storeSaved = await settle(host.invoke("plugin:store|save", { rid: store.value }));
    } else {
      report.storeSaved = store;
    }

    report.text = document.body.innerText.slice(0, 200);
    await sleep(200);
    report.violations = violations;
    const foreign = typeof __velmoraTestForeign === "string" && __velmoraTestForeign !== "";
    await post({ part: "app", screenshot: true, last: !foreign, ...report });
    if (foreign) location.assign(`${__velmoraTestForeign}/`);
  }

  // A page of another origin in the same view: no bridge object, and the
  // message handler refuses everything it is asked.
  async function foreignPage() {
    const handler = window.webkit.messageHandlers.velmora;
    const report = { part: "foreign", last: true, uri: location.href, bridge: typeof window.__velmoraHost };
    report.own = await settle(handler.postMessage({ cmd: "airpods_head_start", args: "{}", bytes: [] }));
    report.store = await settle(handler.postMessage({ cmd: "plugin:store|load", args: '{"path":"velmora-data.json","options":{}}', bytes: [] }));
    await post(report);
  }

  const post = (message) => window.webkit.messageHandlers.velmoraTest.postMessage(JSON.stringify(message));
  const run = location.protocol === "velmora:" ? main : foreignPage;
  const start = () => run().catch((e) => post({ part: "failed", last: true, failed: String((e && e.stack) || e) }));
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });
})();
