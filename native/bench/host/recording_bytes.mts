// What the page's own bridge sends for a recorded session, for
// message_cost_bench.py: the bridge script (Bridge.cpp) runs here against a
// message handler that only counts, saving head and chest recordings of the
// sample shape the input hooks store (head samples with the rate in the
// head's axes, which a mount rotation adds), once as columns and once as
// text (the handler refusing the columns as the host would). The bytes are
// counted as the host counts a call's bytes: every text of every message.
// Prints one JSON line: per device, the bytes a sample as columns and as
// text.
//
// Run from frontend/: node --import tsx ../native/bench/host/recording_bytes.mts
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { poseSample } from "../../../frontend/src/data/testing/documents";

const here = dirname(fileURLToPath(import.meta.url));
const source = readFileSync(join(here, "..", "..", "src", "host", "gtk", "Bridge.cpp"), "utf8");
const script = /R"js\(([\s\S]*?)\)js"/.exec(source)?.[1];
if (!script) throw new Error("no bridge script in Bridge.cpp");

let sent = 0;
let refuseRows = false;
const textsOf = (message: unknown): number => {
  if (typeof message === "string") return Buffer.byteLength(message);
  if (message === null || typeof message !== "object") return 0;
  return Object.values(message).reduce<number>((n, v) => n + textsOf(v), 0);
};
const handler = {
  postMessage(message: unknown): Promise<string> {
    sent += textsOf(message);
    const rows = message !== null && typeof message === "object" && "rows" in message;
    if (rows && refuseRows) return Promise.resolve('2{"code":"rows-too-large","error":"x"}');
    // Pieces before the last are answered with an empty text.
    const piece = message !== null && typeof message === "object" && "last" in message && !(message as { last: boolean }).last;
    const ahead = message !== null && typeof message === "object" && "numbers" in message && !rows;
    return Promise.resolve(piece || ahead ? "" : '1"ok"');
  },
};
const page = globalThis as unknown as Record<string, unknown>;
page.window = globalThis;
page.webkit = { messageHandlers: { velmora: handler } };
new Function(script)();
const host = page.__velmoraHost as { invoke(cmd: string, args: unknown): Promise<unknown> };

function headSample(i: number): Record<string, unknown> {
  const s = poseSample(i);
  return { ...s, headAngularVelocity: { yaw: 1.234567, pitch: -0.412345, roll: 0.10987 } };
}
function chestSample(i: number): Record<string, unknown> {
  return poseSample(i);
}

async function perSample(make: (i: number) => Record<string, unknown>, asText: boolean): Promise<number> {
  // Numbers as a sensor gives them (no short decimals), so the text is as
  // long as a real one.
  const count = 20000;
  const samples = Array.from({ length: count }, (_, i) => {
    const s = make(i);
    const angles = { yaw: Math.sin(i / 50) * 20.123456789, pitch: Math.cos(i / 70) * 10.987654321, roll: 0.5 + i / 1e5 };
    return { ...s, angles, continuousAngles: angles, relativeAngles: angles, filteredAngles: angles,
             quaternion: { w: 0.99 + i / 1e9, x: 0.0123456789, y: 0.0234567891, z: 0.0345678912 } };
  });
  sent = 0;
  refuseRows = asText;
  await host.invoke("save_zuzu_raw_session", { accountId: "participant-0001", sessionId: "session-0001", samples });
  return sent / count;
}

const report = {
  head: { rows: await perSample(headSample, false), text: await perSample(headSample, true) },
  chest: { rows: await perSample(chestSample, false), text: await perSample(chestSample, true) },
};
console.log(JSON.stringify(report));
