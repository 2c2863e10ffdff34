import { describe, expect, it } from "vitest";
import { applyChange, diffDocuments, isDocumentChange, isEmptyChange, isJournalEntry, type DocumentChange } from "./documentChange";
import { createParticipant, createZuzuProfile, normalizeTrainingData, type TrainingData } from "./model";
import { session } from "./testing/fakes";

const p = (id: string) => ({ ...createParticipant("张三", ""), id });
const profile = (participantId: string, at = "2026-01-01T00:00:00.000Z") => createZuzuProfile(participantId, at);

function doc(): TrainingData {
  return normalizeTrainingData({
    participants: [p("a"), p("b"), p("c")],
    zuzuProfiles: [profile("a"), profile("b")],
    zuzuSessions: [session("s1", "2026-01-01T08:00:00.000Z"), session("s2", "2026-01-02T08:00:00.000Z"), session("s3", "2026-01-02T08:00:00.000Z")],
  });
}

const ids = (list: readonly { id?: string; participantId?: string }[]) => list.map((x) => x.id ?? x.participantId);

describe("a save's change", () => {
  // Each edit as the page makes it; the change must rebuild exactly the
  // normalised document, record for record, and stay small.
  const saved = doc();
  const edits: [string, (d: TrainingData) => TrainingData, (c: DocumentChange) => void][] = [
    ["a new session", (d) => ({ ...d, zuzuSessions: [session("n", "2026-01-03T00:00:00.000Z"), ...d.zuzuSessions] }), (c) => expect(ids(c.zuzuSessions!.put!)).toEqual(["n"])],
    ["a session at an equal start time", (d) => ({ ...d, zuzuSessions: [session("n", "2026-01-02T08:00:00.000Z"), ...d.zuzuSessions] }), (c) => expect(c.zuzuSessions!.order).toBeUndefined()],
    ["an old session put back in the middle", (d) => ({ ...d, zuzuSessions: [session("n", "2026-01-01T12:00:00.000Z"), ...d.zuzuSessions] }), () => undefined],
    ["a session replaced", (d) => ({ ...d, zuzuSessions: d.zuzuSessions.map((s) => (s.id === "s2" ? { ...s, summary: { x: 1 } } : s)) }), (c) => expect(ids(c.zuzuSessions!.put!)).toEqual(["s2"])],
    ["a session removed", (d) => ({ ...d, zuzuSessions: d.zuzuSessions.filter((s) => s.id !== "s3") }), (c) => expect(c.zuzuSessions).toEqual({ remove: ["s3"] })],
    ["a participant added", (d) => ({ ...d, participants: [...d.participants, p("d")] }), (c) => expect(c).toEqual({ participants: { put: [d_("d")] } })],
    ["a participant renamed in place", (d) => ({ ...d, participants: d.participants.map((x) => (x.id === "b" ? { ...x, name: "李四" } : x)) }), (c) => expect(c.participants!.order).toBeUndefined()],
    ["participants reordered", (d) => ({ ...d, participants: [...d.participants].reverse() }), (c) => expect(c.participants!.order).toEqual(["c", "b", "a"])],
    ["a profile updated (first)", (d) => ({ ...d, zuzuProfiles: [profile("b", "2026-02-01T00:00:00.000Z"), ...d.zuzuProfiles.filter((x) => x.participantId !== "b")] }), (c) => expect(c.zuzuProfiles!.order).toBeUndefined()],
    ["a profile new", (d) => ({ ...d, zuzuProfiles: [profile("c"), ...d.zuzuProfiles] }), () => undefined],
    ["a participant and their records deleted", (d) => ({ ...d, participants: d.participants.filter((x) => x.id !== "a"), zuzuProfiles: d.zuzuProfiles.filter((x) => x.participantId !== "a"), zuzuSessions: [] }), () => undefined],
    ["nothing", (d) => ({ ...d }), (c) => expect(isEmptyChange(c)).toBe(true)],
  ];
  function d_(id: string) {
    return expect.objectContaining({ id });
  }

  it.each(edits)("%s: the change rebuilds the document exactly", (_name, edit, check) => {
    const next = normalizeTrainingData(edit(saved));
    const change = diffDocuments(saved, next);
    expect(change).not.toBeNull();
    const rebuilt = applyChange(saved, change!);
    for (const list of ["participants", "zuzuProfiles", "zuzuSessions"] as const) {
      expect(rebuilt[list].length).toBe(next[list].length);
      rebuilt[list].forEach((item, i) => expect(item).toBe(next[list][i]));
    }
    check(change!);
    // What the journal holds reads back as a change, and rebuilds the same document.
    const line = JSON.parse(JSON.stringify({ generation: 1, savedAt: "t", change })) as unknown;
    expect(isJournalEntry(line)).toBe(true);
    expect(JSON.stringify(applyChange(saved, (line as { change: DocumentChange }).change))).toBe(JSON.stringify(next));
  });

  it("leaves unchanged lists as they are (no copy of years of sessions)", () => {
    const next = { ...saved, participants: [...saved.participants, p("d")] };
    const rebuilt = applyChange(saved, diffDocuments(saved, next)!);
    expect(rebuilt.zuzuSessions).toBe(saved.zuzuSessions);
    expect(rebuilt.zuzuProfiles).toBe(saved.zuzuProfiles);
  });

  it("says nothing briefly where the rule cannot (sessions out of their order, two records of one key)", () => {
    const unsorted = { ...saved, zuzuSessions: [...saved.zuzuSessions].reverse() };
    expect(diffDocuments(saved, unsorted)).toBeNull();
    const twice = { ...saved, participants: [...saved.participants, saved.participants[0]!] };
    expect(diffDocuments(saved, twice)).toBeNull();
  });

  it("refuses an order that does not fit the document", () => {
    expect(() => applyChange(saved, { participants: { order: ["a", "b"] } })).toThrow();
    expect(() => applyChange(saved, { participants: { order: ["a", "b", "x"] } })).toThrow();
  });

  it.each([
    ["not an object", 3, false],
    ["a list that is not a change", { zuzuSessions: [] }, false],
    ["records that are not objects", { participants: { put: [1] } }, false],
    ["a session without its start time", { zuzuSessions: { put: [{ id: "x" }] } }, false],
    ["keys that are not text", { zuzuSessions: { remove: [1] } }, false],
    ["an empty change", {}, true],
  ])("reads a hand-made change: %s", (_name, value, ok) => {
    expect(isDocumentChange(value)).toBe(ok);
  });

  it.each([
    ["generation 0", { generation: 0, savedAt: "t", change: {} }, false],
    ["a fraction", { generation: 1.5, savedAt: "t", change: {} }, false],
    ["no time", { generation: 1, change: {} }, false],
    ["a line", { generation: 1, savedAt: "t", change: {} }, true],
  ])("reads a hand-made journal line: %s", (_name, value, ok) => {
    expect(isJournalEntry(value)).toBe(ok);
  });
});
