// The frontend unit tests as the test command runs them (see report.mts).
import base from "../../frontend/vite.config.ts";
import { withReport } from "./report.mts";

export default withReport(base);
