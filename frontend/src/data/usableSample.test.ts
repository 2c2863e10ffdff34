// The table of samples the host's tests read too: the page's outline of a
// raw map (what the export and the restore check) gives each sample its
// verdict, as the host's check and quick readers must.
import { describe, expect, it } from "vitest";
import { outlineOf } from "./backup";
import table from "./testing/usableSamples.json";

describe("a usable sample", () => {
  it.each(table.cases.map((c) => [c.case, c] as const))("%s", (_, c) => {
    const plain = JSON.parse(table.cases[0]!.text) as unknown;
    const sample = JSON.parse(c.text) as unknown;
    const outline = outlineOf({ p1: { alone: [sample], after: [plain, sample], before: [sample, plain] } });
    const sessions = outline.participants.get("p1")!.sessions;
    for (const id of ["alone", "after", "before"]) {
      expect(sessions.get(id)).toEqual({ array: true, length: id === "alone" ? 1 : 2, usable: c.usable });
    }
  });
});
