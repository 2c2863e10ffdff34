import { describe, expect, it } from "vitest";
import type { ZuzuSession } from "../data/model";
import { initialShellFlow, offersWayOut, shellFlowReducer, type ShellFlowAction, type ShellFlowState } from "./shellFlow";
import type { PendingCompletion } from "./storageFlows";

const record = (id: string) => ({ id }) as ZuzuSession;
const job = (id: string): PendingCompletion => ({ session: record(id), samples: [] });
const run = (actions: ShellFlowAction[], from: ShellFlowState = initialShellFlow()) => actions.reduce(shellFlowReducer, from);

describe("shellFlowReducer", () => {
  const first = job("a");
  const second = job("b");

  it.each<[string, ShellFlowAction[], Partial<ShellFlowState>]>([
    [
      "a completion shows its result at once and waits to be stored",
      [{ type: "errorShown", message: "旧错误" }, { type: "completed", job: first }],
      { screen: "result", pending: first, resultSession: first.session, saveError: "", failures: 0 },
    ],
    [
      "storing the pending record shows the stored one",
      [{ type: "completed", job: first }, { type: "saveStarted" }, { type: "stored", job: first, session: record("a-stored"), resetFailures: true }, { type: "saveEnded" }],
      { pending: null, resultSession: record("a-stored"), saving: false, failures: 0 },
    ],
    [
      "a late store of a replaced record leaves the newer one pending",
      [{ type: "completed", job: first }, { type: "completed", job: second }, { type: "failed", message: "满", counted: true }, { type: "stored", job: first, session: record("a-stored"), resetFailures: false }],
      { pending: second, resultSession: second.session, failures: 1, saveError: "满" },
    ],
    [
      "failures count only attempts at the pending record",
      [{ type: "completed", job: first }, { type: "failed", message: "满", counted: true }, { type: "failed", message: "满", counted: false }],
      { failures: 1, saveError: "满", pending: first },
    ],
    [
      "giving up returns home with nothing pending",
      [{ type: "completed", job: first }, { type: "failed", message: "满", counted: true }, { type: "discarded" }],
      { screen: "home", pending: null, resultSession: null, saveError: "", failures: 0 },
    ],
    [
      "a replay setup holds for its screen only",
      [{ type: "replay", screen: "valleyFlight", setup: { lap: 3 } }, { type: "open", screen: "valleyFlight" }],
      { screen: "valleyFlight", replay: { screen: "valleyFlight", setup: { lap: 3 } } },
    ],
    [
      "opening another screen drops the replay setup",
      [{ type: "replay", screen: "valleyFlight", setup: { lap: 3 } }, { type: "open", screen: "records" }],
      { screen: "records", replay: null },
    ],
    [
      "the detail opens with its record",
      [{ type: "showDetail", session: record("d") }],
      { screen: "detail", detailSession: record("d") },
    ],
    [
      "a profile reset goes home and keeps a pending record",
      [{ type: "completed", job: first }, { type: "profileReset" }],
      { screen: "home", pending: first },
    ],
  ])("%s", (_name, actions, want) => {
    expect(run(actions)).toMatchObject(want);
  });

  it("offers the way out after the second failed attempt, while the error shows", () => {
    const once = run([{ type: "completed", job: first }, { type: "failed", message: "满", counted: true }]);
    expect(offersWayOut(once)).toBe(false);
    const twice = shellFlowReducer(once, { type: "failed", message: "满", counted: true });
    expect(offersWayOut(twice)).toBe(true);
    expect(offersWayOut(shellFlowReducer(twice, { type: "saveStarted" }))).toBe(false);
    expect(offersWayOut(shellFlowReducer(twice, { type: "discarded" }))).toBe(false);
  });
});
