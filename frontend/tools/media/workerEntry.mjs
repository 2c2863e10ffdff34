// Worker threads start here: TypeScript support first, then the worker.
import { register } from "tsx/esm/api";

register();
await import("./worker.ts");
