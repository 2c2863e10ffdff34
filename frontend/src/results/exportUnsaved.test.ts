import { afterEach, describe, expect, it } from "vitest";
import { FakeBridge } from "../native/fakeBridge";
import { setBridgeForTests } from "../native";
import { exportUnsavedSession, unsavedSessionFileName, unsavedSessionText } from "./exportUnsaved";

afterEach(() => setBridgeForTests(undefined));

const session = { id: "5b0c7d1e-1111-4222-8333-944445555666", startedAt: "2026-10-19T01:30:05.123Z", kind: "hTrace" };
const samples = [{ timestampMs: 1, valid: true }, { timestampMs: 2, valid: true }];

describe("unsaved session export", () => {
  it("keeps the record and both sample lists, two-space indented", () => {
    const text = unsavedSessionText(session, samples, [{ timestampMs: 3 }], new Date("2026-10-19T02:00:00.000Z"));
    expect(JSON.parse(text)).toEqual({
      schema: "velmora-unsaved-session-v1",
      exportedAt: "2026-10-19T02:00:00.000Z",
      session,
      samples,
      thoraxSamples: [{ timestampMs: 3 }],
    });
    expect(text.split("\n")[1]).toBe('  "schema": "velmora-unsaved-session-v1",');
  });

  it("builds the file name from safe characters only", () => {
    expect(unsavedSessionFileName(session)).toBe("Velmora-未保存记录-2026-10-19-5b0c7d1e.json");
    expect(unsavedSessionFileName({ id: "../../x", startedAt: "a/b" })).toBe("Velmora-未保存记录-ab-x.json");
  });
});

describe("exportUnsavedSession on the desktop", () => {
  it("writes to the picked file and reports a cancelled dialog", async () => {
    const bridge = new FakeBridge();
    setBridgeForTests(bridge);
    bridge.dialogAnswers.push("/home/u/unsaved.json", null);
    expect(await exportUnsavedSession(session, samples)).toBe(true);
    expect(JSON.parse(String(bridge.files.get("/home/u/unsaved.json"))).samples).toEqual(samples);
    expect(await exportUnsavedSession(session, samples)).toBe(false);
  });
});
