// Test helpers of the air-combat game: a scripted random source and a 2-D
// context that records the calls it gets without drawing anything.
import { createRandom } from "../../math/random";
import type { RandomFn } from "./rules";

/** Returns the given draws in order, then repeats the last one. */
export function scriptedRandom(...draws: number[]): RandomFn {
  let i = 0;
  return () => draws[Math.min(i++, draws.length - 1)] ?? 0;
}

export function seededRandom(seed: number): RandomFn {
  const source = createRandom(seed);
  return () => source.next();
}

export interface RecordingContext {
  context: CanvasRenderingContext2D;
  calls: Map<string, number>;
  texts: string[];
  images: number;
}

/** A 2-D context whose methods only count their calls (fillText also keeps its texts). */
export function recordingContext(): RecordingContext {
  const calls = new Map<string, number>();
  const texts: string[] = [];
  const record: RecordingContext = { context: undefined as unknown as CanvasRenderingContext2D, calls, texts, images: 0 };
  const props: Record<string, unknown> = {};
  const gradient = { addColorStop: () => undefined };
  record.context = new Proxy(props, {
    get(target, key: string) {
      if (key in target) return target[key];
      return (...args: unknown[]) => {
        calls.set(key, (calls.get(key) ?? 0) + 1);
        if (key === "fillText") texts.push(String(args[0]));
        if (key === "drawImage") record.images += 1;
        if (key.startsWith("create")) return gradient;
        return undefined;
      };
    },
    set(target, key: string, value) {
      target[key] = value;
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  return record;
}
