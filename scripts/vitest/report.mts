// The test command's view of a Vitest configuration: the configuration as it
// is, with its own reporters (or Vitest's default one), plus a JSON report at
// $VELMORA_VITEST_REPORT that the command counts. Reporters given on Vitest's
// command line would replace the configuration's own, hence this wrapper.
type Reporter = string | readonly unknown[] | object;
type Config = { test?: { reporters?: Reporter | Reporter[] } & Record<string, unknown> } & Record<string, unknown>;

export function withReport<C extends Config>(base: C): C {
  const out = process.env.VELMORA_VITEST_REPORT;
  if (!out) return base;
  const own = base.test?.reporters;
  const reporters: Reporter[] = own === undefined ? ["default"] : Array.isArray(own) ? [...own] : [own];
  return { ...base, test: { ...base.test, reporters: [...reporters, ["json", { outputFile: out }]] } };
}
