import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../native/fakeBridge";
import { setBridgeForTests } from "../native/bridge";
import { sessionToInterchangeRecord, type InterchangeRecord, type InterchangeSaveStatus } from "./interchange";
import { RecordInterchangeExport, RecordInterchangePanel } from "./RecordInterchangePanel";
import { session } from "./testing/fakes";

afterEach(() => {
  cleanup();
  setBridgeForTests(undefined);
});

const records: InterchangeRecord[] = [
  sessionToInterchangeRecord(session("s1", "2026-10-19T01:30:05.123Z")),
  sessionToInterchangeRecord(session("s2", "2026-10-20T01:30:05.123Z", { kind: "axisTracking" })),
];

function mount(save = vi.fn(async (_name: string, _text: string) => ({ status: "saved" as InterchangeSaveStatus })), list = records) {
  render(
    <RecordInterchangePanel sourceProduct="velmora" sourceVersion="0.3.211" participant={{ localId: "p1", displayName: "张三" }} records={list} save={save} />,
  );
  return save;
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const exportButton = () => screen.getByRole("button", { name: /导出本条互通记录|正在导出…/ }) as HTMLButtonElement;
const confirm = () => screen.getByRole("checkbox") as HTMLInputElement;

function fill(member: string, visit: string) {
  fireEvent.change(field("统一学员编号"), { target: { value: member } });
  fireEvent.change(field("本次会话编号"), { target: { value: visit } });
  fireEvent.click(confirm());
}

describe("RecordInterchangePanel", () => {
  it("stays disabled for blank codes and exports the selected record with trimmed codes", async () => {
    const save = mount();
    fill("   ", "V1");
    expect(exportButton().disabled).toBe(true);
    fill("  JV-001 ", "V1");
    expect(confirm().checked).toBe(true);
    fireEvent.change(screen.getByLabelText("选择本次记录"), { target: { value: "s2" } });
    expect(confirm().checked).toBe(false);
    fireEvent.click(confirm());
    fireEvent.click(exportButton());
    expect(await screen.findByText("互通文件已保存。")).toBeTruthy();
    const [name, text] = save.mock.calls[0];
    expect(name).toBe("Korvane-velmora-s2-互通.json");
    const pkg = JSON.parse(text);
    expect(pkg.link).toEqual({ memberCode: "JV-001", visitCode: "V1" });
    expect(pkg.records.map((r: InterchangeRecord) => r.localId)).toEqual(["s2"]);
    expect(text).toContain('\n  "schema": "korvane.training-records"');
  });

  it.each([
    ["cancelled", "已取消导出。"],
    ["requested", "已请求浏览器下载，请查看下载列表。"],
  ] as const)("reports a %s save", async (status, shown) => {
    mount(vi.fn(async () => ({ status: status as InterchangeSaveStatus })));
    fill("JV-001", "V1");
    fireEvent.click(exportButton());
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it("writes no file for a record that fails validation and explains why", async () => {
    const broken = { ...records[0], endedAt: "2026-10-19T00:00:00.000Z" };
    const save = mount(undefined, [broken]);
    fill("JV-001", "V1");
    fireEvent.click(exportButton());
    expect(
      await screen.findByText(
        "导出失败，原记录保留：结束时间早于开始时间。 如本条记录超过互通容量，请改用本软件的原始数据导出或备份功能；不会截断记录。",
      ),
    ).toBeTruthy();
    expect(save).not.toHaveBeenCalled();
  });

  it("shows that there is nothing to export without records", () => {
    mount(undefined, []);
    expect(screen.getByText("暂无可导出的已保存记录。")).toBeTruthy();
    fill("JV-001", "V1");
    expect(exportButton().disabled).toBe(true);
  });
});

describe("RecordInterchangeExport", () => {
  const participant = { id: "p1", name: "张三", gender: "unspecified" as const, createdAt: "", updatedAt: "" };

  it("refuses a session of another participant", () => {
    render(<RecordInterchangeExport participant={{ ...participant, id: "p2" }} session={session("s1", "2026-10-19T01:30:05.123Z")} />);
    expect(screen.getByRole("alert").textContent).toBe("记录所属学员与当前档案不一致，不能导出关联记录。");
  });

  it("saves through the desktop dialog under this program's code", async () => {
    const bridge = new FakeBridge();
    setBridgeForTests(bridge);
    bridge.dialogAnswers.push("/home/u/x.json");
    render(<RecordInterchangeExport participant={participant} session={session("s1", "2026-10-19T01:30:05.123Z")} />);
    fill("JV-001", "V1");
    fireEvent.click(exportButton());
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("互通文件已保存。"));
    const pkg = JSON.parse(String(bridge.files.get("/home/u/x.json")));
    expect(pkg).toMatchObject({ sourceProduct: "velmora", sourceVersion: "0.3.211", participant: { localId: "p1", displayName: "张三" } });
    expect(bridge.callsOf("plugin:dialog|save")[0].args.options).toMatchObject({
      defaultPath: "Korvane-velmora-s1-互通.json",
      filters: [{ name: "Korvane 训练互通记录", extensions: ["json"] }],
    });
  });
});
