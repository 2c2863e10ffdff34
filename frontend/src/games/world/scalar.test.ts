// @vitest-environment node
import { describe, expect, it } from "vitest";
import { packedCellKey } from "./scalar";

describe("packed cell keys", () => {
  const span = 1 << 20;
  it("gives every cell within the span a key of its own, the corners included", () => {
    const edge = span - 1;
    const cells: [number, number][] = [];
    for (const ix of [-edge, -edge + 1, -1, 0, 1, edge - 1, edge]) for (const iz of [-edge, -1, 0, 1, edge]) cells.push([ix, iz]);
    const keys = cells.map(([ix, iz]) => packedCellKey(ix, iz, span));
    expect(new Set(keys).size).toBe(cells.length);
    for (const key of keys) expect(Number.isSafeInteger(key) && key >= 0).toBe(true);
  });

  it.each([
    ["at the span", span, 0],
    ["below the span", 0, -span],
    ["far out", 1e12, 3],
    ["not a cell", Number.NaN, 0],
  ])("has no key for a cell %s", (_name, ix, iz) => {
    expect(packedCellKey(ix, iz, span)).toBe(-1);
  });
});
