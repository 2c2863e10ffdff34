// The participants of this machine: switch the active one (the page reloads)
// and add new ones. There is no edit and no delete.
import { useRef, useState, type FormEvent } from "react";
import { createParticipant, errorText } from "../../data/model";
import { addParticipant } from "../../data/storage";
import type { UsersPageProps } from "../routes";
import "./UsersPage.css";

export function UsersPage({ data, setData, activeId, switchParticipant }: UsersPageProps) {
  const [name, setName] = useState("");
  const [birthDate, setBirthDate] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const busyRef = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!name.trim() || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      const saved = await addParticipant(data, createParticipant(name, birthDate));
      setData(saved);
      setName("");
      setBirthDate("");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <main className="users-page">
      <div className="page-heading">
        <div>
          <p className="eyebrow">LOCAL PROFILES</p>
          <h1>用户档案</h1>
          <p>每位用户拥有独立的安全范围、记录和报告。</p>
        </div>
      </div>
      <div className="user-layout">
        <div className="user-list">
          {data.participants.map((participant) => {
            const active = participant.id === activeId;
            return (
              <button
                key={participant.id}
                type="button"
                className={active ? "active" : undefined}
                onClick={() => switchParticipant(participant.id)}
              >
                <span className="user-avatar">{Array.from(participant.name)[0] ?? ""}</span>
                <span className="user-text">
                  <strong>{participant.name}</strong>
                  <small>{participant.birthDate || "未填写出生日期"}</small>
                </span>
                <b>{active ? "当前用户" : "切换"}</b>
              </button>
            );
          })}
        </div>
        <form className="add-user-card" onSubmit={(event) => void submit(event)}>
          <p className="eyebrow">新增档案</p>
          <h2>添加训练用户</h2>
          {error ? <p className="storage-inline-error">{error}</p> : null}
          <label>
            姓名
            <input type="text" value={name} placeholder="请输入姓名" onChange={(event) => setName(event.target.value)} />
          </label>
          <label>
            出生日期
            <input type="date" value={birthDate} onChange={(event) => setBirthDate(event.target.value)} />
          </label>
          <button type="submit" className="primary" disabled={!name.trim() || busy}>
            {busy ? "正在保存…" : "创建用户"}
          </button>
        </form>
      </div>
    </main>
  );
}
