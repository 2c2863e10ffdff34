// Small, readable elevation data for tests: each grid given as a function of
// row and column returning the stored quarter-metre value.
import { encodeElevationGrid } from "../../../../tools/media/valley/elevationGrids";
import { elevationGridSize, installValleyFlightElevation, setValleyFlightElevationSource } from "../elevation";
import type { GridTerrainId } from "../terrains";

export type StoredValueAt = (row: number, col: number) => number;

export function syntheticGrid(at: StoredValueAt): Int16Array {
  const n = elevationGridSize;
  const grid = new Int16Array(n * n);
  for (let r = 0; r < n; r += 1) for (let c = 0; c < n; c += 1) grid[r * n + c] = at(r, c);
  return grid;
}

/** Installs the grids (any not given is flat at 0) as the loaded elevation data. */
export function installSyntheticElevation(grids: Partial<Record<GridTerrainId, StoredValueAt>>): void {
  setValleyFlightElevationSource(null);
  const flat = () => 0;
  installValleyFlightElevation({
    alpine: encodeElevationGrid(syntheticGrid(grids.alpine ?? flat)),
    desert: encodeElevationGrid(syntheticGrid(grids.desert ?? flat)),
    coastal: encodeElevationGrid(syntheticGrid(grids.coastal ?? flat)),
  });
}

const flatTexts = new Map<number, string>();
const flatText = (metres: number) => {
  let text = flatTexts.get(metres);
  if (!text) {
    text = encodeElevationGrid(syntheticGrid(() => Math.round(metres * 4)));
    flatTexts.set(metres, text);
  }
  return text;
};

/** Flat grids at the given heights in metres (0 where not given). */
export function installFlatElevation(metres: Partial<Record<GridTerrainId, number>>): void {
  setValleyFlightElevationSource(null);
  installValleyFlightElevation({
    alpine: flatText(metres.alpine ?? 0),
    desert: flatText(metres.desert ?? 0),
    coastal: flatText(metres.coastal ?? 0),
  });
}
