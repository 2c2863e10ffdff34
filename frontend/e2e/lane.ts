// The 3D lane: the files that draw three.js worlds on software WebGL take
// several cores each, so at most one of them runs at a time while the other
// files run beside it. The run's global set-up serves the lane on a loopback
// port; a 3D file's set-up takes the lane before its first hook and gives it
// back when the file ends. A worker that dies closes its connection, which
// gives the lane back too.
import { createServer, connect, type Socket } from "node:net";
import { basename } from "node:path";

/** The test files that go through the lane (file names, `*` matches any text). */
export const laneFiles = [
  "depth-rolling.e2e.ts",
  "valley-*.e2e.ts",
  "flight-*.e2e.ts",
  "traffic-racer.e2e.ts",
  "roller-coaster.e2e.ts",
  "alpine-ski.e2e.ts",
  "air-combat.e2e.ts",
  "scene-rig.e2e.ts",
  "expedition-*.e2e.ts",
];

const patterns = laneFiles.map((glob) => new RegExp(`^${glob.replace(/[.+?^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*")}$`));

/** Whether the test file at `path` goes through the lane. */
export function usesLane(path: string): boolean {
  const name = basename(path);
  return patterns.some((pattern) => pattern.test(name));
}

/** The environment variable through which the set-up tells the workers the lane's port. */
export const laneEnv = "VELMORA_E2E_LANE_PORT";

export interface LaneServer {
  port: number;
  close(): Promise<void>;
}

/** Serves the lane: one holder at a time, the others wait in arrival order. */
export async function serveLane(): Promise<LaneServer> {
  const waiting: Socket[] = [];
  let holder: Socket | null = null;
  const grantNext = () => {
    while (!holder && waiting.length > 0) {
      const next = waiting.shift()!;
      if (next.destroyed) continue;
      holder = next;
      next.write("go\n");
    }
  };
  const server = createServer((socket) => {
    socket.on("error", () => socket.destroy());
    socket.on("close", () => {
      const at = waiting.indexOf(socket);
      if (at >= 0) waiting.splice(at, 1);
      if (holder === socket) {
        holder = null;
        grantNext();
      }
    });
    waiting.push(socket);
    grantNext();
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  return {
    port: typeof address === "object" && address ? address.port : 0,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

/** Waits for the lane on `port`; the returned function gives it back. */
export function takeLane(port: number): Promise<() => void> {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let granted = false;
    socket.setEncoding("utf8");
    socket.on("data", (text: string) => {
      if (granted || !text.includes("go")) return;
      granted = true;
      resolve(() => socket.end());
    });
    socket.on("error", (error) => {
      if (!granted) reject(new Error(`the 3D lane on port ${port} is not reachable: ${error.message}`));
    });
    socket.on("close", () => {
      if (!granted) reject(new Error("the 3D lane closed before it was granted"));
    });
  });
}
