// The settings page of the active participant: head input, comfort range,
// the fixed gyro baseline, the result display mode and data management.
// Changes stay in an edited copy of the profile until "保存设置".
import { useState } from "react";
import { DataManagementPanel } from "../../data/DataManagementPanel";
import type { ProductMode, ZuzuProfile } from "../../data/model";
import { ZuzuDevicePanel } from "../../frame/ZuzuDevicePanel";
import type { ComfortRange } from "../../input/types";
import type { SettingsPageProps } from "../routes";
import { appVersion } from "../screens";
import { ThirdPartyNotices } from "./ThirdPartyNotices";
import "./SettingsPage.css";

export interface ComfortRow {
  key: keyof ComfortRange;
  label: string;
  min: number;
  max: number;
}

export const comfortRows: readonly ComfortRow[] = Object.freeze([
  { key: "yawLeft", label: "左转", min: 5, max: 45 },
  { key: "yawRight", label: "右转", min: 5, max: 45 },
  { key: "pitchDown", label: "低头", min: 5, max: 35 },
  { key: "pitchUp", label: "抬头", min: 5, max: 35 },
  { key: "rollLeft", label: "左侧屈", min: 5, max: 25 },
  { key: "rollRight", label: "右侧屈", min: 5, max: 25 },
] satisfies ComfortRow[]);

export const productModes: readonly { value: ProductMode; label: string }[] = [
  { value: "general", label: "普通训练模式" },
  { value: "institutional", label: "专业机构模式" },
];

function copyProfile(profile: ZuzuProfile): ZuzuProfile {
  return { ...profile, comfortRange: { ...profile.comfortRange } };
}

export function SettingsPage({
  data,
  setData,
  profile,
  inputMode,
  setInputMode,
  input,
  save,
  restorePrevious,
  canRestorePrevious,
  restored,
  arrival,
}: SettingsPageProps) {
  const [edited, setEdited] = useState(() => copyProfile(profile));
  // A new working profile (saved, another participant, restored) replaces the edits.
  const [source, setSource] = useState(profile);
  if (source !== profile) {
    setSource(profile);
    setEdited(copyProfile(profile));
  }

  const setRange = (key: keyof ComfortRange, value: number) =>
    setEdited((current) => ({ ...current, comfortRange: { ...current.comfortRange, [key]: Math.round(value) } }));

  return (
    <main className="settings-page">
      <div className="page-heading">
        <div>
          <p className="eyebrow">SAFETY & CONTROL</p>
          <h1>安全设置</h1>
        </div>
        <button type="button" className="primary" onClick={() => void save(edited)}>
          保存设置
        </button>
      </div>
      <ZuzuDevicePanel input={input} inputMode={inputMode} setInputMode={setInputMode} profile={profile} />
      <div className="settings-grid">
        <article>
          <h2>个人舒适活动范围</h2>
          {comfortRows.map((row) => (
            <label key={row.key} className="setting-range">
              <span>{row.label}</span>
              <input
                type="range"
                min={row.min}
                max={row.max}
                step={1}
                value={edited.comfortRange[row.key]}
                onChange={(event) => setRange(row.key, Number(event.target.value))}
              />
              <output>{edited.comfortRange[row.key]}°</output>
            </label>
          ))}
        </article>
        <article>
          <h2>统一陀螺仪基线</h2>
          <dl className="metric-list">
            <div>
              <dt>中心死区</dt>
              <dd>无</dd>
            </div>
            <div>
              <dt>基础角度倍率</dt>
              <dd>1.0×</dd>
            </div>
            <div>
              <dt>方向映射</dt>
              <dd>固定</dd>
            </div>
          </dl>
        </article>
        <article>
          <h2>评估结果显示</h2>
          <label className="setting-select">
            使用模式
            <select
              value={edited.productMode}
              onChange={(event) => {
                const productMode = event.target.value as ProductMode;
                setEdited((current) => ({ ...current, productMode }));
              }}
            >
              {productModes.map((mode) => (
                <option key={mode.value} value={mode.value}>
                  {mode.label}
                </option>
              ))}
            </select>
          </label>
        </article>
      </div>
      <DataManagementPanel
        data={data}
        setData={setData}
        version={appVersion}
        restorePrevious={() => void restorePrevious()}
        canRestorePrevious={canRestorePrevious}
        restored={restored}
        arrival={arrival}
      >
        <ThirdPartyNotices />
      </DataManagementPanel>
    </main>
  );
}
