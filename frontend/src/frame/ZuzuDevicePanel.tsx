// The head input panel of the settings page: the input-mode switch, the
// input's state with the neutral-pose button and a live preview, and the
// head IMU picker.
import type { ZuzuProfile } from "../data/model";
import type { InputMode, PoseInput } from "../input/types";
import { ZuzuDotBoard } from "./components";
import { batteryPercentText, signalStrengthText } from "./deviceText";
import "./devicePanels.css";

export interface ZuzuDevicePanelProps {
  input: PoseInput;
  inputMode: InputMode;
  setInputMode: (mode: InputMode) => void;
  profile: ZuzuProfile;
}

function rateText(frequencyHz: number): string {
  return frequencyHz !== 0 ? ` · 实测 ${frequencyHz} Hz` : " · 正在测量";
}

export function headStatusTexts(input: PoseInput, inputMode: InputMode): { title: string; detail: string } {
  if (inputMode === "simulation") return { title: "鼠标／键盘模拟", detail: "方向键控制转头与抬低头，Q／E 控制侧屈" };
  if (input.status.deviceName === "AirPods") {
    return { title: "AirPods 已连接", detail: `头带未连接，正在使用 AirPods 头部姿态${rateText(input.frequencyHz)}` };
  }
  if (input.status.connected) {
    return {
      title: "蓝牙已连接",
      detail: `电量 ${batteryPercentText(input.status.batteryPercent)} · 目标 100 Hz${rateText(input.frequencyHz)}`,
    };
  }
  return { title: "蓝牙未连接", detail: input.status.message || "搜索并连接附近的蓝牙姿态传感器，或直接戴上 AirPods" };
}

export function ZuzuDevicePanel({ input, inputMode, setInputMode, profile }: ZuzuDevicePanelProps) {
  const airPods = input.status.deviceName === "AirPods";
  const texts = headStatusTexts(input, inputMode);
  const busy = input.scanning || input.connecting;
  return (
    <section className="zuzu-device-panel">
      <div className="zuzu-panel-heading">
        <div>
          <p className="eyebrow">输入与校准</p>
          <h2>头部旋转角度输入</h2>
        </div>
        <div className="zuzu-mode-switch">
          <button type="button" className={inputMode === "device" ? "selected" : undefined} onClick={() => setInputMode("device")}>
            真实设备
          </button>
          <button
            type="button"
            className={inputMode === "simulation" ? "selected" : undefined}
            onClick={() => setInputMode("simulation")}
          >
            模拟模式
          </button>
        </div>
      </div>
      <div className="zuzu-device-grid">
        <div className="zuzu-device-status">
          <span className={input.streamReady ? "zuzu-live-dot online" : "zuzu-live-dot"} />
          <div>
            <strong>{texts.title}</strong>
            <small>{texts.detail}</small>
          </div>
          <button type="button" className="secondary" disabled={!input.streamReady} onClick={() => input.calibrate()}>
            {input.calibrated ? "重新校准" : "设置中立位"}
          </button>
        </div>
        <ZuzuDotBoard input={input} profile={profile} className="zuzu-calibration-preview">
          <span className="zuzu-center-target" />
          <small>旋转角度预览</small>
        </ZuzuDotBoard>
      </div>
      {inputMode === "device" ? (
        <div className="zuzu-device-picker">
          <div className="zuzu-device-picker-heading">
            <div>
              <strong>搜索并选择蓝牙设备</strong>
              <small>搜索结果会列出附近所有兼容设备，请选择本次使用的设备。</small>
            </div>
            <div className="zuzu-device-actions">
              <button type="button" className="secondary" disabled={busy} onClick={() => void input.scan()}>
                {input.scanning ? "正在搜索…" : input.devices.length > 0 ? "重新搜索" : "搜索设备"}
              </button>
              {input.status.connected && !airPods ? (
                <>
                  <button type="button" className="secondary danger" disabled={input.connecting} onClick={() => void input.resetDevice()}>
                    恢复设备配置
                  </button>
                  <button type="button" className="secondary" disabled={input.connecting} onClick={() => void input.disconnect()}>
                    断开设备
                  </button>
                </>
              ) : null}
            </div>
          </div>
          {input.devices.length > 0 ? (
            <div className="zuzu-device-list">
              {input.devices.map((device, index) => (
                <button
                  type="button"
                  key={device.id}
                  className={device.connected ? "selected" : undefined}
                  disabled={input.connecting || device.connected}
                  onClick={() => void input.connect(device)}
                >
                  <span>
                    <b>{device.name || `蓝牙姿态传感器 ${index + 1}`}</b>
                    <small>{`设备编号 ${device.shortId} · ${signalStrengthText(device.rssi)}`}</small>
                  </span>
                  <strong>{device.connected ? "当前使用" : "选择并连接"}</strong>
                </button>
              ))}
            </div>
          ) : (
            <p className="zuzu-device-empty">点击「搜索设备」查找附近设备。</p>
          )}
        </div>
      ) : null}
      {input.error ? <p className="zuzu-device-error">{input.error}</p> : null}
    </section>
  );
}
