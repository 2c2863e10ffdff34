import { describe, expect, it, vi } from "vitest";
import { emptyTrainingData, ZuzuStorageError, type TrainingData, type ZuzuSession } from "../data/model";
import { retryStorage, type PendingCompletion, type StorageCalls } from "./storageFlows";

const doc = (tag: string): TrainingData => ({ ...emptyTrainingData(), participants: [{ id: tag } as never] });
const pending: PendingCompletion = {
  session: { id: "s1", participantId: "p1", kind: "hTrace" } as ZuzuSession,
  samples: [],
};

function calls(overrides: Partial<StorageCalls> = {}): StorageCalls {
  return {
    completeSession: vi.fn(async () => ({ data: doc("completed"), session: { ...pending.session, rawDataRef: "r" } })),
    retryPendingSave: vi.fn(async () => doc("staged")),
    saveTrainingData: vi.fn(async () => doc("current")),
    ...overrides,
  };
}

describe("retryStorage", () => {
  it("stores a pending completion again rather than only the staged document", async () => {
    const c = calls();
    const outcome = await retryStorage(doc("now"), pending, c);
    expect(c.completeSession).toHaveBeenCalledWith(doc("now"), pending.session, pending.samples, undefined);
    expect(c.retryPendingSave).not.toHaveBeenCalled();
    expect(outcome.stored?.rawDataRef).toBe("r");
  });

  it("fails when the pending completion still cannot be stored, even if a stage could be saved", async () => {
    const c = calls({ completeSession: vi.fn(async () => Promise.reject(new ZuzuStorageError("raw-save", "原始数据未保存"))) });
    await expect(retryStorage(doc("now"), pending, c)).rejects.toThrow("原始数据未保存");
    expect(c.retryPendingSave).not.toHaveBeenCalled();
  });

  it.each<[string, StorageCalls["retryPendingSave"], string | Error]>([
    ["saves the staged document", async () => doc("staged"), "staged"],
    ["saves the current document when nothing is staged", async () => Promise.reject(new ZuzuStorageError("save", "没有需要重试的数据。", undefined, false)), "current"],
    ["passes any other failure on", async () => Promise.reject(new ZuzuStorageError("save", "磁盘已满")), new Error("磁盘已满")],
  ])("without a pending completion %s", async (_name, retryPendingSave, expected) => {
    const c = calls({ retryPendingSave });
    const run = retryStorage(doc("now"), null, c);
    if (expected instanceof Error) await expect(run).rejects.toThrow(expected.message);
    else expect((await run).data.participants[0].id).toBe(expected);
    expect(c.completeSession).not.toHaveBeenCalled();
  });
});
