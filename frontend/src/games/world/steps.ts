// A long world computation as steps: the generator yields between pieces of
// work (a few rows of a grid, a tile, a hall) and returns its result, so that
// a sliced world build can give the page its turn in between; run at once,
// the same steps give the same result.
export type GroundSteps<T> = Generator<void, T, void>;

/** Runs steps to their end at once. */
export function runGroundSteps<T>(steps: GroundSteps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done) return next.value;
  }
}
