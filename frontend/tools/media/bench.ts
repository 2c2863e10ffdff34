// Benchmark: media generation cold (empty folder) and with every input
// unchanged, into a temporary folder.
//
//   node --import tsx tools/media/bench.ts
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { runMedia } from "./framework";
import { mediaModules } from "./modules";

const dir = mkdtempSync(join(tmpdir(), "velmora-media-bench-"));
try {
  const publicDir = join(dir, "public");
  const quiet = () => {};
  const cold = await runMedia({ modules: mediaModules, publicDir, log: quiet });
  const cached = await runMedia({ modules: mediaModules, publicDir, log: quiet });
  console.log(`media generation, cold: ${cold.seconds.toFixed(2)} s for ${cold.written} files`);
  console.log(`media generation, unchanged inputs: ${cached.seconds.toFixed(3)} s (${cached.written} written, ${cached.unchanged} unchanged)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
