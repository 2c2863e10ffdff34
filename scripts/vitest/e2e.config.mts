// The browser tests as the test command runs them (see report.mts).
import base from "../../frontend/vitest.e2e.config.ts";
import { withReport } from "./report.mts";

export default withReport(base);
