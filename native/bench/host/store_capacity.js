// Runs inside the application window of a test build (VELMORA_TEST_SCRIPT),
// started by store_capacity_bench.py, which puts the case in `__capacity`
// above this text: {phase: "save", sessions} writes the participant data a
// clinic of `sessions` sessions has, as the page saves it (the document as
// its JSON text, the previous copy copied in the host, the time, a save);
// {phase: "start"} loads it again and reads what the page reads at its
// start. The report (one JSON line) goes to the test handler and ends the run.
(() => {
  "use strict";
  const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
  const now = () => performance.now();

  // A finished session as the page stores it, about 1,270 bytes of text
  // (a tracking run's summary, settings and raw-data reference).
  function session(p, s) {
    return {
      id: `session-${p}-${s}`,
      participantId: `participant-${p}`,
      startedAt: "2026-09-28T09:00:00.000Z",
      endedAt: "2026-09-28T09:02:00.000Z",
      durationSeconds: 120,
      protocolVersion: "velmora-v1",
      inputMode: "device",
      productMode: "general",
      sampleCount: 12000,
      mapping: { smoothing: 0.34, deadZone: 0, sensitivity: 1, invertYaw: false, invertPitch: false, invertRoll: false },
      comfortRange: { yawLeft: 30, yawRight: 30, pitchUp: 20, pitchDown: 20, rollLeft: 15, rollRight: 15 },
      kind: "tracking",
      task: "horizontalTracking",
      config: { repetitions: 3, channelWidth: 7, speed: 1.2, direction: "horizontal", difficulty: "normal" },
      summary: {
        targetTimeRatio: 90.5 + (s % 7),
        boundaryExits: s % 5,
        meanDeviation: 2.25,
        maxDeviation: 7.5,
        smoothness: 80.125,
        completedRepetitions: 3,
        meanYawError: 1.75,
        meanPitchError: 0.5,
        motionDataQuality: "available",
        notes: "左右追踪：平稳",
      },
      deviceName: "WT901BLE68",
      thoraxDeviceName: "WT901BLE69",
      rawDataRef: `zuzu-raw/participant-${p}/session-${p}-${s}.json`,
      thoraxRawDataRef: `thorax-raw/participant-${p}/session-${p}-${s}.json`,
    };
  }

  function documentText(sessions) {
    const participants = [];
    const list = [];
    const perParticipant = 1000;
    for (let p = 0; p * perParticipant < sessions; p += 1) {
      participants.push({ id: `participant-${p}`, name: `学员${p}`, gender: "unspecified", createdAt: "2026-01-01T00:00:00.000Z" });
      for (let s = 0; s < perParticipant && p * perParticipant + s < sessions; s += 1) list.push(session(p, s));
    }
    return JSON.stringify({ schema: "velmora-data-v1", participants, zuzuProfiles: [], zuzuSessions: list });
  }

  async function save(host, rid, report) {
    const text = documentText(__capacity.sessions);
    report.documentBytes = new TextEncoder().encode(text).length;
    let at = now();
    report.primary = await settle(host.invoke("plugin:store|set", { rid, key: "primary", json: text }));
    report.primaryMs = now() - at;
    if (!report.primary.ok) return;
    at = now();
    report.previous = await settle(host.invoke("plugin:store|set", { rid, key: "backupPrevious", from: "primary" }));
    report.time = await settle(host.invoke("plugin:store|set", { rid, key: "lastSavedAt", value: new Date().toISOString() }));
    report.saved = await settle(host.invoke("plugin:store|save", { rid }));
    report.saveMs = now() - at;
    // A second save of the next session, as the page makes it.
    at = now();
    report.again = await settle(
      host
        .invoke("plugin:store|set", { rid, key: "backupPrevious", from: "primary" })
        .then(() => host.invoke("plugin:store|set", { rid, key: "primary", json: text }))
        .then(() => host.invoke("plugin:store|save", { rid })),
    );
    report.againMs = now() - at;
    report.usage = await settle(host.invoke("plugin:store|usage", { rid }));
  }

  async function start(host, rid, report) {
    const at = now();
    const [primary, previous] = await Promise.all([
      settle(host.invoke("plugin:store|get", { rid, key: "primary" })),
      settle(host.invoke("plugin:store|get", { rid, key: "backupPrevious" })),
    ]);
    report.readMs = now() - at;
    report.sessions = primary.ok ? primary.value[0].zuzuSessions.length : primary.error;
    report.previousSessions = previous.ok ? previous.value[0].zuzuSessions.length : previous.error;
    report.usage = await settle(host.invoke("plugin:store|usage", { rid }));
  }

  async function main() {
    const host = window.__velmoraHost;
    const report = { part: "app", last: true, phase: __capacity.phase };
    const at = now();
    const loaded = await settle(host.invoke("plugin:store|load", { path: "velmora-data.json", options: { autoSave: false } }));
    report.loadMs = now() - at;
    report.load = loaded.ok ? { ok: true } : loaded;
    if (loaded.ok) await (__capacity.phase === "save" ? save : start)(host, loaded.value, report);
    await window.webkit.messageHandlers.velmoraTest.postMessage(JSON.stringify(report));
  }

  const begin = () =>
    main().catch((e) =>
      window.webkit.messageHandlers.velmoraTest.postMessage(
        JSON.stringify({ part: "failed", last: true, failed: String((e && e.stack) || e) }),
      ),
    );
  if (document.readyState === "complete") begin();
  else window.addEventListener("load", begin, { once: true });
})();
