// Runs inside the application window of a test build for
// message_cost_bench.py: one store value as large as the host takes, set,
// saved, read back and deleted, posted as a hostile page would (the case in
// __costCase, set ahead of this script):
//  - kind "long-keys": `count` rows, each naming an object of two keys of
//    the longest length the host takes as columns (found by asking it with
//    saves that name no account: refused before any tree is built);
//  - kind "empty-objects": the same with the most empty objects;
//  - kind "cells": `count` rows, each naming the JSON text `text`;
//  - kind "recording": a head recording of `count` samples of the shape the
//    input hooks store, saved through the page's bridge as columns or (`as`
//    "text": the first sample without its head rate, so the samples are
//    unlike) as text; `bytes` is what the bridge sends for it;
//  - kind "plain": the JSON text of `count` empty objects, as one text;
//  - kind "none": a small value (the window's own figures);
//  - kind "read": the store file already holds key "k", which is read;
//  - kind "raw-read": the data folder already holds head sessions of
//    participant "bench": session `session` is read back, or (`many`) all
//    of them with the page's read of many sessions, piece by piece;
//  - kind "raw-text-save": a head recording of about `bytes` bytes of text
//    posted to the handler as one text, as a hostile page could;
//  - kind "copies": phase "fill" sets a list of `count` empty objects and
//    copies it `copies` times with `from`, then saves; phase "again" (the next
//    start on the same folder) reads the store back.
// The report: the message's bytes and each answer.
(() => {
  "use strict";
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const base64 = (typed) => {
    const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const rows = (key, count, text) => {
    const others = new Int32Array(2 * count);
    for (let r = 0; r < count; ++r) others[2 * r] = r;
    const parts = { key, count, shape: '[["t",null]]', numbers: base64(new Float64Array(count)), others: base64(others),
                    texts: JSON.stringify([text]) };
    parts.sent = parts.shape.length + 8 * count + 8 * count + parts.texts.length;
    return parts;
  };
  const sample = (i) => {
    const angles = { yaw: Math.sin(i / 50) * 20.123456789, pitch: Math.cos(i / 70) * 10.987654321, roll: 0.5 + i / 1e5 };
    return {
      sequence: i, timestampMs: 1760000000000 + i * 10,
      quaternion: { w: 0.99 + i / 1e9, x: 0.0123456789, y: 0.0234567891, z: 0.0345678912 },
      orientationTimestampMs: 1760000000000 + i * 10, angles,
      angularVelocity: { yaw: 1.2, pitch: -0.4, roll: 0.1 }, acceleration: { x: 0.01, y: -0.02, z: 0.98 },
      magneticField: null, batteryPercent: 88, source: "quaternion", receivedAt: "2026-10-19T01:30:05.123Z",
      inputMode: "device", continuousAngles: angles, relativeAngles: angles, filteredAngles: angles,
      headAngularVelocity: { yaw: 1.234567, pitch: -0.412345, roll: 0.10987 }, calibrated: true, valid: true,
    };
  };
  const longKeys = (n) => JSON.stringify({ ["k0" + "x".repeat(n)]: {}, ["k1" + "x".repeat(n)]: {} });
  const emptyObjects = (n) => JSON.stringify(new Array(n).fill({}));
  // The largest n for which taken(n) holds, found by doubling and then
  // halving (taken is monotone: true up to some n, false beyond).
  const largestTaken = async (taken) => {
    let low = 1, high = 1;
    while (await taken(high * 2)) high *= 2;
    high *= 2;
    while (high - low > 1) {
      const mid = Math.floor((low + high) / 2);
      if (await taken(mid)) low = mid;
      else high = mid;
    }
    return low;
  };

  async function main() {
    const host = window.__velmoraHost;
    const handler = window.webkit.messageHandlers.velmora;
    const c = __costCase;
    const report = { part: "app", last: true, kind: c.kind };
    const send = () => window.webkit.messageHandlers.velmoraTest.postMessage(JSON.stringify(report));
    // The store set of `count` rows naming `text`, as columns.
    const setRows = (count, text) => {
      const list = rows("value", count, text);
      report.bytes = list.sent;
      return handler.postMessage({ cmd: "plugin:store|set", args: JSON.stringify({ rid, key: "k", value: [] }), bytes: [], rows: list });
    };
    const rid = await host.invoke("plugin:store|load", { path: "cost.json", options: { autoSave: false } });
    let set;
    if (c.kind === "read") {
      report.set = { ok: true };
      report.load = true;
      const got = await settle(host.invoke("plugin:store|get", { rid, key: "k" }));
      report.get = got.ok ? { ok: true, length: JSON.stringify(got.value).length } : got;
      await send();
      return;
    }
    if (c.kind === "raw-read") {
      report.set = { ok: true };
      let samples = 0;
      let pieces = 0;
      const read = async () => {
        if (!c.many) {
          samples = (await host.invoke("read_zuzu_raw_session", { accountId: "bench", sessionId: c.session })).length;
          pieces = 1;
          return;
        }
        let after = null;
        do {
          const piece = await host.invoke("read_zuzu_raw_sessions", { accountIds: ["bench"], after });
          for (const list of Object.values(piece.sessions.bench ?? {})) samples += list.length;
          after = piece.next;
          ++pieces;
        } while (after !== null);
      };
      const started = performance.now();
      const got = await settle(read());
      report.get = got.ok ? { ok: true, samples, pieces, ms: Math.round(performance.now() - started) } : got;
      await send();
      return;
    }
    if (c.kind === "raw-text-save") {
      const one = JSON.stringify(sample(1));
      const n = Math.max(1, Math.floor((c.bytes - 64) / (one.length + 1)));
      const text = '{"accountId":"bench","sessionId":"text","samples":[' + (one + ",").repeat(n - 1) + one + "]}";
      report.bytes = text.length;
      report.count = n;
      const reply = await handler.postMessage("save_zuzu_raw_session\n" + text);
      report.set = typeof reply === "string" && reply[0] === "1" ? { ok: true } : { ok: false, error: String(reply).slice(0, 200) };
      await send();
      return;
    }
    if (c.kind === "copies") {
      if (c.phase === "fill") {
        report.set = await settle(host.invoke("plugin:store|set", { rid, key: "k0", value: new Array(c.count).fill({}) }));
        report.copies = [];
        for (let i = 1; i <= c.copies; ++i) report.copies.push(await settle(host.invoke("plugin:store|set", { rid, key: "k" + i, from: "k0" })));
        report.save = await settle(host.invoke("plugin:store|save", { rid }));
      } else {
        report.set = { ok: true };
        const keys = await settle(host.invoke("plugin:store|keys", { rid }));
        report.keys = keys.ok ? keys.value.length : keys.error;
      }
      await send();
      return;
    }
    if (c.kind === "none") {
      report.bytes = 0;
      set = host.invoke("plugin:store|set", { rid, key: "k", value: 1 });
    } else if (c.kind === "plain") {
      const text = '{"rid":' + rid + ',"key":"k","value":[' + "{},".repeat(c.count - 1) + "{}]}";
      report.bytes = text.length;
      set = handler.postMessage("plugin:store|set\n" + text);
    } else if (c.kind === "recording") {
      const samples = Array.from({ length: c.count }, (_, i) => sample(i));
      if (c.as === "text") delete samples[0].headAngularVelocity;
      report.bytes = c.bytes;
      const saved = await settle(host.invoke("save_zuzu_raw_session", { accountId: "bench", sessionId: "longest", samples }));
      report.set = saved.ok && typeof saved.value === "string" ? { ok: true } : saved;
      await send();
      return;
    } else if (c.kind === "cells") {
      if (c.count === "largest") {
        // The most rows the host takes: asked with arguments it cannot read,
        // refused after their cost was counted, before anything is built.
        const taken = async (n) => {
          const answer = await handler.postMessage({ cmd: "plugin:store|set", args: JSON.stringify({ rid, key: "k", value: [] }) + "x",
                                                     bytes: [], rows: rows("value", n, c.text) });
          return answer.includes("不是 JSON 对象");
        };
        c.count = await largestTaken(taken);
        report.count = c.count;
      }
      set = setRows(c.count, c.text);
    } else {
      const make = c.kind === "long-keys" ? longKeys : emptyObjects;
      const taken = async (n) => {
        const answer = await handler.postMessage({ cmd: "save_zuzu_raw_session", args: '{"sessionId":"probe","samples":[]}',
                                                   bytes: [], rows: rows("samples", c.count, make(n)) });
        return answer.endsWith("缺少该参数\"");
      };
      const low = await largestTaken(taken);
      if (!(await taken(low))) throw "no such value is taken as columns";
      report.size = low;
      set = setRows(c.count, make(low));
    }
    // A message posted as it is is answered with the reply's text.
    report.set = await settle(set.then((reply) => {
      if (typeof reply === "string" && reply[0] === "0") throw JSON.parse(reply.slice(1));
      // Refused before the command ran: its text.
      if (typeof reply === "string" && reply[0] === "2") throw JSON.parse(reply.slice(1)).error;
      return null;
    }));
    report.save = await settle(host.invoke("plugin:store|save", { rid }));
    const got = await settle(host.invoke("plugin:store|get", { rid, key: "k" }));
    report.get = got.ok ? { ok: true, length: JSON.stringify(got.value).length } : got;
    report.next = await settle(host.invoke("plugin:store|delete", { rid, key: "k" }));
    await send();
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
