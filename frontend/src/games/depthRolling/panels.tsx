// The depth-rolling screen's parts: the HUD, the ready panel with its
// settings, and the cards of a run (recovery, level complete, pause, result,
// scene failure), each rendering what the screen hands it.
import type { Dispatch, PointerEvent as ReactPointerEvent, ReactNode, SetStateAction } from "react";
import type { PoseInput } from "../../input/types";
import type { DepthRollingController, DepthRollingSnapshot } from "./controller";
import { isDepthRollingRun as isRun } from "./controller";
import {
  depthRollingCruiseFactor,
  depthRollingFailureLabels,
  depthRollingPowerUpKinds,
  depthRollingPowerUps,
  depthRollingScore,
  type DepthRollingAssistance,
  type DepthRollingLevel,
  type DepthRollingMode,
  type DepthRollingObjectiveState,
  type DepthRollingPowerUpKind,
  type DepthRollingRun,
  type DepthRollingSpeedMode,
} from "./rules";
import type { DepthRollingBallSkin } from "./record";
import { depthRollingBallSkins, depthRollingSkinPalettes } from "./scene";

export const kmh = (speed: number) => Math.round(speed * 3.6);
const mmss = (ms: number) => {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
};

export function DepthRollingPowerUpIcon({ kind }: { kind: DepthRollingPowerUpKind }) {
  const paths: Record<DepthRollingPowerUpKind, ReactNode> = {
    shield: <path d="M12 3 20 6v6c0 4-5 7-8 9-3-2-8-5-8-9V6z" />,
    magnet: (
      <>
        <path d="M5 4v9a7 7 0 0 0 14 0V4h-5v9a2 2 0 0 1-4 0V4z" />
        <path d="M5 8h5m4 0h5" />
      </>
    ),
    slowTime: (
      <>
        <circle cx="12" cy="12" r="9" />
        <path d="M12 6v6l4 2" />
      </>
    ),
    airStabilizer: (
      <>
        <ellipse cx="12" cy="12" rx="3" ry="6" />
        <path d="m9 11-7-4 2 8 5 1m6-5 7-4-2 8-5 1" />
      </>
    ),
    multiplier: (
      <>
        <path d="m12 2 9 10-9 10L3 12z" />
        <path d="M8 9c0-2 4-2 4 0 0 1-4 4-4 5h4m3-4 3 4m0-4-3 4" />
      </>
    ),
  };
  return (
    <svg
      className="depth-rolling-powerup-icon"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {paths[kind]}
    </svg>
  );
}

export function DepthRollingObjectiveList({ objectives }: { objectives: DepthRollingObjectiveState[] }) {
  return (
    <ul className="depth-rolling-objective-list">
      {objectives.map((objective) => (
        <li key={objective.id} className={objective.complete ? "complete" : undefined} title={objective.description}>
          <span className="mark" aria-hidden="true">
            {objective.complete ? "✓" : "○"}
          </span>
          <span className="label">{objective.label}</span>
          <span className="description">{objective.description}</span>
          <span className="count">
            {objective.current}/{objective.target}
          </span>
        </li>
      ))}
    </ul>
  );
}

/** Everything the parts of the screen show and do. */
export interface DepthRollingScreenView extends DepthRollingSnapshot {
  controller: DepthRollingController;
  run: DepthRollingRun;
  input: PoseInput;
  levels: readonly DepthRollingLevel[];
  level: DepthRollingLevel;
  levelIndex: number;
  setLevelIndex: Dispatch<SetStateAction<number>>;
  mode: DepthRollingMode;
  chooseMode(next: DepthRollingMode): void;
  speedMode: DepthRollingSpeedMode;
  setSpeedMode: Dispatch<SetStateAction<DepthRollingSpeedMode>>;
  cruisePercent: number;
  setCruisePercent: Dispatch<SetStateAction<number>>;
  headRangePercent: number;
  setHeadRangePercent: Dispatch<SetStateAction<number>>;
  headRangeFromPointer(event: ReactPointerEvent<HTMLInputElement>): void;
  angle(value: number): string;
  assistance: DepthRollingAssistance;
  setAssistance: Dispatch<SetStateAction<DepthRollingAssistance>>;
  ballSkin: DepthRollingBallSkin;
  setBallSkin: Dispatch<SetStateAction<DepthRollingBallSkin>>;
  objectivesOpen: boolean;
  setObjectivesOpen: Dispatch<SetStateAction<boolean>>;
  comfort: { yawLeft: number; yawRight: number; pitchUp: number; pitchDown: number };
  /** Input ready, scene built and prepared. */
  ready: boolean;
  modeLine: string;
  completeCount: number;
  objectives: DepthRollingObjectiveState[];
  respawnIndex: number;
  inputPaused: boolean;
  start(): void;
  resume(): void;
  nextLevel(): void;
  recalibrate(): void;
  finishRun(): void;
  pause(reason: string): void;
  discard(): void;
  leave(): void;
  defaultPauseReason: string;
}

export function DepthRollingHud(view: DepthRollingScreenView) {
  const { hud, gameState, input, recalibrate, resume, ready, pause, finishRun, speedMode, modeLine, objectivesOpen, setObjectivesOpen, completeCount, defaultPauseReason } = view;
  return (
    <>
      <header className="depth-rolling-hud">
        <div className="depth-rolling-title">
          <small>REALISTIC DEPTH ROLLING</small>
          <strong>纵深滚球</strong>
          <span className="subtitle">{modeLine}</span>
        </div>
        <dl className="depth-rolling-stats">
          <div>
            <dt>金币 </dt>
            <dd>
              {hud.coins}/{hud.totalCoins}
            </dd>
          </div>
          <div>
            <dt>坠落 </dt>
            <dd>{hud.deaths}</dd>
          </div>
          <div>
            <dt>检查点 </dt>
            <dd>{hud.checkpoints}</dd>
          </div>
          <div>
            <dt>用时 </dt>
            <dd>{mmss(hud.elapsedMs)}</dd>
          </div>
        </dl>
        <div className="depth-rolling-actions">
          <button type="button" onClick={recalibrate} disabled={!input.streamReady}>
            重新校准
          </button>
          {(gameState === "playing" || gameState === "paused" || gameState === "recovering") &&
            (gameState === "paused" ? (
              <button type="button" className="toggle" onClick={resume} disabled={!ready}>
                继续
              </button>
            ) : (
              <button type="button" className="toggle" onClick={() => pause(defaultPauseReason)}>
                暂停
              </button>
            ))}
          {isRun(gameState) && (
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
          )}
        </div>
      </header>

      {isRun(gameState) && (
        <>
          <section className="depth-rolling-telemetry">
            <div className="depth-rolling-health" aria-label={`剩余 ${hud.health} 颗心`}>
              <span className="caption">生命值</span>
              {[0, 1, 2].map((i) => (
                <span key={i} className={i < hud.health ? "active" : undefined}>
                  ♥
                </span>
              ))}
            </div>
            <div className="speed">
              <span>滚动速度</span>
              <strong>
                {kmh(hud.speed)}
                {" km/h"}
              </strong>
            </div>
            <div className="speed-mode">
              <span>速度控制</span>
              <strong>{speedMode === "simple" ? "简单匀速" : "低头加速"}</strong>
            </div>
          </section>
          {hud.combo > 1 && (
            <section className="depth-rolling-combo" aria-label="连续表现">
              <small>FLOW COMBO</small>
              <strong>{hud.combo}</strong>
              <span>{hud.comboMultiplier}× 积分</span>
              <span>奖励 +{hud.bonusScore}</span>
            </section>
          )}
          {hud.activePowerUps.length > 0 && (
            <section className="depth-rolling-powerups" aria-label="已激活道具">
              {hud.activePowerUps.map((item) => {
                const expiring = item.kind !== "shield" && item.remainingMs <= 2000;
                return (
                  <div key={item.kind} className={`${item.kind}${expiring ? " expiring" : ""}`}>
                    <DepthRollingPowerUpIcon kind={item.kind} />
                    <span>{depthRollingPowerUps[item.kind].label}</span>
                    <span>
                      {item.kind === "shield" ? "可抵挡 1 次" : `${Math.ceil(item.remainingMs / 1000)} 秒${expiring ? " · 即将结束" : ""}`}
                    </span>
                    <span className="depth-rolling-powerup-time" style={{ width: `${item.ratio * 100}%` }} />
                  </div>
                );
              })}
            </section>
          )}
          <section className="depth-rolling-progress">
            <span>关卡进度</span>
            <span className="bar">
              <span style={{ width: `${hud.progress}%` }} />
            </span>
            <span>{Math.round(hud.progress)}%</span>
          </section>
          <details className="depth-rolling-objectives" open={objectivesOpen} onToggle={(event) => setObjectivesOpen(event.currentTarget.open)}>
            <summary>
              本关目标 {completeCount}/{hud.objectives.length}
              <span>{objectivesOpen ? "收起" : "查看"}</span>
            </summary>
            <DepthRollingObjectiveList objectives={hud.objectives} />
          </details>
        </>
      )}

    </>
  );
}

export function DepthRollingSetup(view: DepthRollingScreenView) {
  const {
    renderMode,
    mode,
    chooseMode,
    speedMode,
    setSpeedMode,
    cruisePercent,
    setCruisePercent,
    headRangePercent,
    setHeadRangePercent,
    headRangeFromPointer,
    angle,
    comfort,
    assistance,
    setAssistance,
    levels,
    level,
    levelIndex,
    setLevelIndex,
    ballSkin,
    setBallSkin,
    sceneReady,
    preparation,
    input,
    start,
    ready,
    gameState,
  } = view;
  return (
    <>
      {gameState === "idle" && (
        <section className="depth-rolling-ready">
          <div className="depth-rolling-ready-scroll">
            <small>第三人称 · 真实透视 · 海上纵深赛道</small>
            <h1>纵深滚球</h1>
            <p>左右转头控制小球，沿海上赛道收集金币、通过检查点</p>
            {renderMode ? <small className="depth-rolling-render-mode">{renderMode}</small> : null}
            <div className="depth-rolling-mode-picker" role="group" aria-label="游戏模式">
              <button type="button" aria-pressed={mode === "campaign"} className={mode === "campaign" ? "active" : undefined} onClick={() => chooseMode("campaign")}>
                <strong>闯关模式</strong>
                <span>连续挑战 8 关，失败从本关起点继续</span>
              </button>
              <button type="button" aria-pressed={mode === "free"} className={mode === "free" ? "active" : undefined} onClick={() => chooseMode("free")}>
                <strong>自由模式 · 检查点练习</strong>
                <span>任选一关，失败从最近检查点附近继续</span>
              </button>
            </div>
            <div className="depth-rolling-control-picker" role="group" aria-label="速度控制模式">
              <button type="button" aria-pressed={speedMode === "simple"} className={speedMode === "simple" ? "active" : undefined} onClick={() => setSpeedMode("simple")}>
                <strong>简单模式</strong>
                <span>只用左右转头，按下方设定速度前进</span>
              </button>
              <button type="button" aria-pressed={speedMode === "throttle"} className={speedMode === "throttle" ? "active" : undefined} onClick={() => setSpeedMode("throttle")}>
                <strong>加速模式</strong>
                <span>低头加速、仰头减速，弹簧起跳后保持起跳速度</span>
              </button>
            </div>
            <div className="depth-rolling-settings">
              <label>
                <span>前进速度 {cruisePercent}%</span>
                <input type="range" aria-label="前进速度" min={60} max={110} step={5} value={cruisePercent} onChange={(event) => setCruisePercent(Number(event.target.value))} />
                <small>本关基础巡航 {kmh(level.baseSpeed * depthRollingCruiseFactor(cruisePercent))} km/h</small>
              </label>
              <label>
                <span>头部活动范围 {headRangePercent}%</span>
                <input
                  type="range"
                  aria-label="头部活动范围"
                  min={55}
                  max={90}
                  step={5}
                  value={headRangePercent}
                  onChange={(event) => setHeadRangePercent(Number(event.target.value))}
                  onPointerDown={headRangeFromPointer}
                  onPointerMove={headRangeFromPointer}
                />
                <small>
                  左转 {angle(comfort.yawLeft)}° · 右转 {angle(comfort.yawRight)}°
                </small>
                {speedMode === "throttle" && (
                  <small>
                    低头 {angle(comfort.pitchDown)}° · 仰头 {angle(comfort.pitchUp)}°
                  </small>
                )}
                <small>达到上述角度时，游戏控制量达到上限</small>
              </label>
              <label>
                <span>收集辅助</span>
                <select aria-label="收集辅助" value={assistance} onChange={(event) => setAssistance(event.target.value as DepthRollingAssistance)}>
                  <option value="standard">标准收集</option>
                  <option value="assisted">扩大收集范围</option>
                </select>
                <small>扩大金币、道具与红心的横向收集范围</small>
              </label>
            </div>
            <div className="depth-rolling-level-preview" role="group" aria-label="选择关卡">
              {levels.map((item, index) => (
                <button
                  key={item.id}
                  type="button"
                  aria-pressed={index === levelIndex}
                  className={index === levelIndex ? "active" : undefined}
                  disabled={mode !== "free"}
                  onClick={() => setLevelIndex(index)}
                >
                  <small>LEVEL 0{item.number}</small>
                  <strong>{item.name}</strong>
                  <span>{item.subtitle}</span>
                </button>
              ))}
            </div>
            <details className="depth-rolling-extras">
              <summary>
                球体外观与道具说明 <span>4 款外观 · 5 种道具</span>
              </summary>
              <div className="depth-rolling-loadout">
                <small>BALL COLLECTION</small>
                <strong>选择球体外观</strong>
                <div className="depth-rolling-ball-picker" role="group" aria-label="球体外观">
                  {depthRollingBallSkins.map((item) => (
                    <button key={item.id} type="button" className={`${item.id}${item.id === ballSkin ? " active" : ""}`} aria-pressed={item.id === ballSkin} onClick={() => setBallSkin(item.id)}>
                      <span className="swatch" style={{ background: depthRollingSkinPalettes[item.id].ring }} />
                      <strong>{item.name}</strong>
                      <span>{item.detail}</span>
                    </button>
                  ))}
                </div>
              </div>
              <div className="depth-rolling-powerup-guide">
                <small>TACTICAL POWER-UPS</small>
                <strong>5 种赛道道具</strong>
                {depthRollingPowerUpKinds.map((kind) => (
                  <div key={kind} className={kind}>
                    <DepthRollingPowerUpIcon kind={kind} />
                    <strong>{depthRollingPowerUps[kind].label}</strong>
                    <span>{depthRollingPowerUps[kind].detail}</span>
                  </div>
                ))}
              </div>
            </details>
          </div>
          <div className="depth-rolling-ready-bottom">
            <p>
              {sceneReady && !preparation.ready
                ? preparation.text
                : !input.streamReady
                  ? "请先连接设备或启用模拟输入"
                  : input.calibrated ? "中立位已校准，可以开始" : "头部自然朝前，校准后开始"}
              <span>
                第 {level.number} 关 · {level.name}
              </span>
            </p>
            <button type="button" onClick={() => input.streamReady && input.calibrate()} disabled={!input.streamReady}>
              {input.calibrated ? "重新校准中立位" : "校准中立位"}
            </button>
            <button type="button" className="primary" onClick={start} disabled={!ready}>
              {!sceneReady ? "正在载入场景…" : !preparation.ready ? "正在准备场景…" : mode === "campaign" ? "开始闯关" : `开始第 ${level.number} 关`}
            </button>
          </div>
        </section>
      )}

    </>
  );
}

export function DepthRollingCards(view: DepthRollingScreenView) {
  const { gameState, input, run, countdown, respawnIndex, objectives, finishRun, nextLevel, inputPaused, sceneError, pauseReason, resume, ready, recalibrate, discard, stats, leave } = view;
  return (
    <>
      {gameState === "recovering" && input.ready && (
        <section className="depth-rolling-recovery">
          <small>FIXED RECOVERY VIEW</small>
          <h2>{run.ball.recoveryFailure ? depthRollingFailureLabels[run.ball.recoveryFailure] : "训练中断"}</h2>
          <strong className="countdown">{countdown}</strong>
          <p>镜头保持固定，请放松头颈</p>
          <p>
            {respawnIndex > 0 ? `从第 ${respawnIndex} 个检查点附近继续` : "倒计时结束后从当前关卡起点继续"}，该段道具可重新领取
          </p>
        </section>
      )}

      {gameState === "levelComplete" && (
        <section className="depth-rolling-level-complete">
          <small>CHECKPOINT ROUTE CLEARED</small>
          <h2>第 {run.level.number} 关完成</h2>
          <p>本关数据已保留，可以继续下一关或结束训练</p>
          <DepthRollingObjectiveList objectives={objectives} />
          <div className="depth-rolling-level-actions">
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
            <button type="button" className="primary" onClick={nextLevel} disabled={!input.ready}>
              下一关
            </button>
          </div>
        </section>
      )}

      {(gameState === "paused" || inputPaused) && !sceneError && (
        <section className="depth-rolling-pause" aria-label="滚球暂停菜单">
          <h2>{!input.ready ? "输入中断，训练已暂停" : "训练已暂停"}</h2>
          <p>{sceneError || pauseReason || "准备好后点击继续训练"}</p>
          <div className="depth-rolling-pause-actions">
            <button type="button" className="primary" onClick={resume} disabled={!ready}>
              继续训练
            </button>
            <button type="button" onClick={recalibrate} disabled={!input.streamReady}>
              重新校准
            </button>
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
            <button type="button" className="discard" onClick={discard}>
              放弃本次并返回设置
            </button>
          </div>
        </section>
      )}

      {gameState === "complete" && (
        <section className="depth-rolling-complete">
          <small>{run.settings.mode === "campaign" ? "ALL EIGHT ROUTES CLEARED" : "FREE ROUTE CLEARED"}</small>
          <h2>{run.settings.mode === "campaign" ? "纵深滚球完成" : `第 ${run.level.number} 关完成`}</h2>
          <dl className="depth-rolling-result-stats">
            <div>
              <dt>得分 </dt>
              <dd>
                {depthRollingScore({
                  coins: stats.coins.size,
                  checkpoints: stats.checkpoints.size,
                  levelsCompleted: stats.levelsCompleted,
                  deaths: stats.deaths,
                  bonusScore: stats.bonusScore,
                })}
              </dd>
            </div>
            <div>
              <dt>金币 </dt>
              <dd>{stats.coins.size}</dd>
            </div>
            <div>
              <dt>最大 Combo </dt>
              <dd>{stats.maximumCombo}</dd>
            </div>
            <div>
              <dt>道具 </dt>
              <dd>{stats.powerUps.size}</dd>
            </div>
          </dl>
          <DepthRollingObjectiveList objectives={objectives} />
          <button type="button" className="primary" onClick={finishRun}>
            保存训练记录
          </button>
        </section>
      )}

      {sceneError && (
        <section className="depth-rolling-error" role="alert">
          <h2>3D 场景载入失败</h2>
          <p>{sceneError}</p>
          {gameState !== "idle" && (
            <button type="button" className="finish" onClick={finishRun}>
              结束并保存
            </button>
          )}
          <button type="button" onClick={leave}>
            {gameState === "idle" ? "返回首页" : "放弃本次并返回首页"}
          </button>
        </section>
      )}

    </>
  );
}
