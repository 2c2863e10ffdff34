// The chest input panel that the head-and-chest games show in their setup:
// the chest input's state, its calibration and, in device mode, the chest
// IMU picker. Loaded on demand with those games.
import type { InputMode, ThoraxPoseInput } from "../input/types";
import { batteryPercentText, signalStrengthText } from "./deviceText";
import "./devicePanels.css";

export function thoraxStatusTexts(input: ThoraxPoseInput, inputMode: InputMode): { title: string; detail: string } {
  if (inputMode === "simulation") return { title: "胸口模拟输入", detail: "A／D 控制胸口左右转，W／S 控制前后倾。" };
  if (input.status.connected) {
    const rate = input.frequencyHz !== 0 ? `${input.frequencyHz} Hz` : "正在测量";
    return { title: "胸口 IMU 已连接", detail: `电量 ${batteryPercentText(input.status.batteryPercent)} · ${rate}` };
  }
  return { title: "连接胸口 IMU", detail: "设备竖贴胸骨，Type-C 接口朝下、LOGO 朝外。" };
}

export function ThoraxDevicePanel({ input, inputMode }: { input: ThoraxPoseInput; inputMode: InputMode }) {
  const texts = thoraxStatusTexts(input, inputMode);
  return (
    <section className="thorax-device-panel">
      <div className="thorax-device-heading">
        <div>
          <span className={input.streamReady ? "thorax-device-dot online" : "thorax-device-dot"} />
          <strong>{texts.title}</strong>
          <small>{texts.detail}</small>
        </div>
        <div className="thorax-device-actions">
          <button type="button" className="secondary" disabled={!input.streamReady} onClick={() => input.calibrate()}>
            {input.calibrated ? "重新校准胸口" : "校准胸口"}
          </button>
          {inputMode === "device" && input.status.connected ? (
            <button type="button" className="secondary" disabled={input.connecting} onClick={() => void input.disconnect()}>
              断开
            </button>
          ) : null}
        </div>
      </div>
      {inputMode === "device" ? (
        <div className="thorax-device-picker">
          <button type="button" className="secondary" disabled={input.scanning || input.connecting} onClick={() => void input.scan()}>
            {input.scanning ? "正在搜索…" : input.devices.length > 0 ? "重新搜索胸口设备" : "搜索胸口设备"}
          </button>
          {input.devices.length > 0 ? (
            <div className="thorax-device-list">
              {input.devices.map((device) => (
                <button
                  type="button"
                  key={device.id}
                  disabled={input.connecting || device.connected}
                  className={device.connected ? "selected" : undefined}
                  onClick={() => void input.connect(device)}
                >
                  <span>
                    <b>{device.name || "WT9011DCL-BT50"}</b>
                    <small>{`编号 ${device.shortId} · ${signalStrengthText(device.rssi)}`}</small>
                  </span>
                  <strong>{device.connected ? "当前胸口设备" : "连接"}</strong>
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
      {input.error ? <p className="thorax-device-error">{input.error}</p> : null}
    </section>
  );
}

export default ThoraxDevicePanel;
