// The flight screen's failure card: what failed, a new build of the scene
// from the setup screen, and for a flight lost mid-way its save and a
// confirmed way home without a record.
import { useState } from "react";

export interface FlightErrorPanelProps {
  text: string;
  /** On the setup screen: the scene can be built again. */
  idle: boolean;
  /** A started flight was interrupted: it can still be saved. */
  flightLost: boolean;
  reload(): void;
  save(): void;
  exit(): void;
}

export function FlightErrorPanel(p: FlightErrorPanelProps) {
  const [confirmLeave, setConfirmLeave] = useState(false);
  return (
    <section className="valley-flight-error" role="alert">
      <h2>3D 场景载入失败</h2>
      <p>{p.text}</p>
      {p.idle ? (
        <button type="button" className="primary" onClick={p.reload}>
          重新载入场景
        </button>
      ) : null}
      {p.flightLost ? (
        <button type="button" className="primary" onClick={p.save}>
          结束并保存
        </button>
      ) : null}
      {p.flightLost && confirmLeave ? (
        <div className="valley-flight-confirm" role="group" aria-label="确认返回首页">
          <p>返回首页不会保存本次飞行。确定返回吗？</p>
          <button type="button" onClick={() => setConfirmLeave(false)}>
            取消
          </button>
          <button type="button" className="danger" onClick={p.exit}>
            确定返回
          </button>
        </div>
      ) : (
        <button type="button" onClick={() => (p.flightLost ? setConfirmLeave(true) : p.exit())}>
          返回首页
        </button>
      )}
    </section>
  );
}
