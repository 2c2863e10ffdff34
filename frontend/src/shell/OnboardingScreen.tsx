// First start: create the first participant's training profile.
import { useState } from "react";
import { createParticipant, errorText, type Gender, type TrainingData } from "../data/model";
import { addParticipant } from "../data/storage";
import { AppLogo } from "./AppLogo";
import heroImage from "./assets/neuro-cervical-hero.jpg";
import { shellStorageKeys, writeShellSetting } from "./screens";
import { unlockedFolderText, unlockedFolderTitle } from "./UnlockedFolderNotice";
import "./OnboardingScreen.css";

export interface OnboardingScreenProps {
  data: TrainingData;
  complete: (data: TrainingData) => void;
  storageMessage: string;
}

export function NeuroZuzuVisual() {
  return (
    <div className="neuro-neck-visual" aria-label="脑、前庭与颈部本体感觉解剖图">
      <img src={heroImage} alt="" />
    </div>
  );
}

export function OnboardingScreen({ data, complete, storageMessage }: OnboardingScreenProps) {
  const [name, setName] = useState("");
  const [birthDate, setBirthDate] = useState("");
  const [gender, setGender] = useState<Gender>("unspecified");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const unlocked = unlockedFolderText();

  const create = async () => {
    if (busy || !name.trim()) return;
    setError("");
    setBusy(true);
    try {
      const participant = createParticipant(name, birthDate, gender);
      const saved = await addParticipant(data, participant);
      writeShellSetting(shellStorageKeys.activeParticipant, participant.id);
      // The form may have been scrolled to its button; the home page starts at its top.
      if (typeof window.scrollTo === "function") window.scrollTo({ top: 0, behavior: "instant" });
      complete(saved);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="onboarding-screen">
      <section className="onboarding-visual">
        <NeuroZuzuVisual />
        <div className="onboarding-copy">
          <small className="onboarding-tagline">
            <span className="sr-only">NEURO · VESTIBULAR · CERVICAL</span>
            <span aria-hidden="true">
              <span>NEURO</span>
              <span>VESTIBULAR</span>
              <span>CERVICAL</span>
            </span>
          </small>
          <h1>
            感知头部位置
            <br />
            训练神经控制
          </h1>
          <p>连接头戴式姿态传感器，完成颈部本体感觉评估、轨迹训练和安全头控游戏。</p>
        </div>
      </section>
      <section className="onboarding-form">
        <div className="brand-mark">
          <AppLogo />
          <span>Velmora</span>
        </div>
        <p className="eyebrow">首次使用</p>
        <h2>创建训练档案</h2>
        <p className="onboarding-lead">训练数据会保存在本机，并按用户独立记录。</p>
        {storageMessage ? <p className="storage-inline-error">{storageMessage}</p> : null}
        {unlocked ? (
          <p className="storage-inline-error" role="status">
            {unlockedFolderTitle}：{unlocked}
          </p>
        ) : null}
        {error ? <p className="storage-inline-error">{error}</p> : null}
        <form
          onSubmit={(event) => {
            event.preventDefault();
            void create();
          }}
        >
          <label>
            姓名
            <input
              type="text"
              autoFocus
              maxLength={24}
              placeholder="请输入姓名"
              value={name}
              onChange={(event) => setName(event.target.value)}
            />
          </label>
          <label>
            出生日期
            <input type="date" value={birthDate} onChange={(event) => setBirthDate(event.target.value)} />
          </label>
          <label>
            性别
            <select value={gender} onChange={(event) => setGender(event.target.value as Gender)}>
              <option value="unspecified">暂不填写</option>
              <option value="female">女</option>
              <option value="male">男</option>
            </select>
          </label>
          <button type="submit" className="primary large-button" disabled={busy || !name.trim()}>
            {busy ? "正在创建…" : "创建档案并继续"}
          </button>
        </form>
      </section>
    </main>
  );
}
