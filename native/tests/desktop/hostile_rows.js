// Runs inside the application window of a test build (VELMORA_TEST_SCRIPT)
// as a hostile page script would: posts lists handed over as columns
// straight to the window's message handler, each past a limit the host
// holds them to, and after each one a plain call that must still be
// answered. Then, as the page itself would, saves recordings whose rows the
// host may refuse as too large through the bridge's invoke, and reads them
// back. The report (one JSON line) goes to the test handler and ends the
// run; hostile_rows_test.py checks it and the files in the data folder.
(() => {
  "use strict";
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const base64 = (typed) => {
    const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const nested = (depth) => "[".repeat(depth) + "]".repeat(depth);
  // `count` rows of the leaf "a", each naming texts[0] (none when `texts` is empty).
  const rows = (key, count, text, shape = '[["a",null]]', numbers = count) => {
    const others = [];
    if (text !== undefined) for (let r = 0; r < count; ++r) others.push(r, 0);
    return {
      key,
      count,
      shape,
      numbers: base64(new Float64Array(numbers)),
      others: base64(Int32Array.from(others)),
      texts: JSON.stringify(text === undefined ? [] : [text]),
    };
  };
  const session = (id) => JSON.stringify({ accountId: "hostile", sessionId: id, samples: [] });
  const raw = (id, list) => ({ cmd: "save_zuzu_raw_session", args: session(id), bytes: [], rows: list });

  async function main() {
    const host = window.__velmoraHost;
    const handler = window.webkit.messageHandlers.velmora;
    const report = { part: "app", last: true, answers: {}, next: {} };
    const rid = await host.invoke("plugin:store|load", { path: "velmora-rows.json", options: { autoSave: false } });
    await host.invoke("plugin:store|set", { rid, key: "keep", value: "kept" });
    await host.invoke("plugin:store|save", { rid });
    const storeSet = (list) => ({
      cmd: "plugin:store|set",
      args: JSON.stringify({ rid, key: "k", value: [] }),
      bytes: [],
      rows: list,
    });
    // A megabyte of empty objects named by as many cells as the bound on
    // the text lets through: gigabytes as a tree.
    const emptyObjects = "[" + new Array(349184).fill("{}").join(",") + "]";
    const emptyObjectRows = (key) => rows(key, Math.floor((16 * 2 ** 20) / emptyObjects.length) + 30, emptyObjects);
    // 5 MB of columns for a store value of two 240-byte keys in each of
    // 250,000 rows: within the bound on its text, a gigabyte and more as a
    // tree held, saved and read back.
    const longKeys = JSON.stringify({ ["k0" + "x".repeat(240)]: {}, ["k1" + "x".repeat(240)]: {} });
    const longKeyRows = () => rows("value", 250000, longKeys, '[["t",null]]');
    // Numbers only, far within the bounds, but the save names no account.
    const numberRows = rows("samples", 200000);
    const cases = {
      deep: raw("deep", rows("samples", 1, nested(100000))),
      rawSixHundred: raw("six-hundred", rows("samples", 2, nested(600))),
      storeSixHundred: storeSet(rows("value", 2, nested(600))),
      noLeafTenMillion: raw("no-leaf", rows("samples", 10000000, undefined, "[]", 0)),
      noLeafBillion: storeSet(rows("value", 1000000000, undefined, "[]", 0)),
      billionWithoutNumbers: raw("billion", rows("samples", 1000000000, undefined, '[["a",null]]', 0)),
      namedThousandTimes: raw("named", rows("samples", 1000, JSON.stringify("x".repeat(1 << 20)))),
      storeEmptyObjects: storeSet(emptyObjectRows("value")),
      // Without its account the save takes the general way, which builds
      // the tree.
      rawEmptyObjects: {
        cmd: "save_zuzu_raw_session",
        args: JSON.stringify({ sessionId: "empty-objects", samples: [] }),
        bytes: [],
        rows: emptyObjectRows("samples"),
      },
      storeLongKeys: storeSet(longKeyRows()),
      // Refused for the missing account before the list becomes a tree.
      rawNoAccount: {
        cmd: "save_zuzu_raw_session",
        args: JSON.stringify({ sessionId: "no-account", samples: [] }),
        bytes: [],
        rows: numberRows,
      },
      // 12.6 MB of text naming 4.2 million empty objects: 400 MiB as a tree,
      // refused before it is built.
      storeTextTree: `plugin:store|set\n{"rid":${rid},"key":"k","value":[${"{},".repeat(4200000)}{}]}`,
      // A text past the most one call may send: refused before it is copied.
      tooLargeText: `plugin:store|set\n{"rid":${rid},"key":"k","value":"${"x".repeat(129 * 2 ** 20)}"}`,
      // As deep as a text of the arguments may nest: taken, and read back.
      edge: raw("edge", rows("samples", 1, nested(509))),
    };
    for (const [name, message] of Object.entries(cases)) {
      report.answers[name] = await settle(handler.postMessage(message));
      report.next[name] = await settle(host.invoke("plugin:store|get", { rid, key: "keep" }));
    }
    // The page's own recordings, whatever the host makes of their rows:
    // ten empty objects and a left-out member in every sample, and several
    // members left out (keys in the order the file holds them).
    const tenEmpty = () => ({ e0: {}, e1: {}, e2: {}, e3: {}, e4: {}, e5: {}, e6: {}, e7: {}, e8: {}, e9: {}, x: undefined });
    const leftOut = (i) => ({ a: i, b: undefined, f: undefined, g: "x", o: { c: undefined, d: i / 3, e: {} } });
    const recordings = [8000, 8196, 9000, 9366, 9367, 20000].map((n) => ["lo" + n, n, tenEmpty]);
    recordings.push(["left-out", 30000, leftOut]);
    report.recordings = {};
    for (const [id, n, make] of recordings) {
      const samples = Array.from({ length: n }, (_, i) => make(i));
      const saved = await settle(host.invoke("save_zuzu_raw_session", { accountId: "page", sessionId: id, samples }));
      const read = await settle(host.invoke("read_zuzu_raw_session", { accountId: "page", sessionId: id }));
      report.recordings[id] = {
        saved,
        same: read.ok && JSON.stringify(read.value) === JSON.stringify(samples),
        read: read.ok ? read.value.length : read,
      };
    }
    // A recording posted as one long text, as a hostile page could, which
    // the host copies out in slices: a surrogate pair and a Chinese
    // character stand across the first slice ends, so they must join whole.
    {
      const head = 'save_zuzu_raw_session\n{"accountId":"page","sessionId":"one-text","samples":["';
      const slice = 4 << 20;
      const samples = [];
      let message = head;
      for (const end of [slice, 2 * slice - 1]) {
        const fill = "a".repeat(end - 1 - message.length - (samples.length > 0 ? 3 : 0));
        if (samples.length > 0) message += '","';
        samples.push(fill + "😀颈");
        message += fill + "😀颈";
      }
      message += '"]}';
      const reply = await settle(handler.postMessage(message));
      const read = await settle(host.invoke("read_zuzu_raw_session", { accountId: "page", sessionId: "one-text" }));
      report.oneText = {
        saved: reply.ok ? String(reply.value).slice(0, 200) : reply,
        same: read.ok && JSON.stringify(read.value) === JSON.stringify(samples),
      };
    }
    // And a store value of the same kind, set, saved and read back.
    const value = Array.from({ length: 20000 }, tenEmpty);
    report.storeValue = await settle(host.invoke("plugin:store|set", { rid, key: "v", value }));
    const got = await settle(host.invoke("plugin:store|get", { rid, key: "v" }));
    report.storeValueSame = got.ok && JSON.stringify(got.value) === JSON.stringify([value, true]);
    await host.invoke("plugin:store|delete", { rid, key: "v" });
    report.edgeRead = await settle(
      host.invoke("read_zuzu_raw_session", { accountId: "hostile", sessionId: "edge" }).then((v) => JSON.stringify(v).length),
    );
    report.storeSaved = await settle(host.invoke("plugin:store|save", { rid }));
    report.storeK = await settle(host.invoke("plugin:store|get", { rid, key: "k" }));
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
