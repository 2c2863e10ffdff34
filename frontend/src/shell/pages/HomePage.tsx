// The home page: brand, participant and device chips with the menu, the
// storage alert, the hero with four statistics and the two main actions, and
// the grid of program cards.
import { AppLogo } from "../AppLogo";
import type { HomePageProps } from "../routes";
import { programCatalog, programThumbnail } from "./catalog";
import { deviceChip, homeStats } from "./homeStats";
import "./HomePage.css";

const assessmentScreen = programCatalog.find((program) => program.kind === "assessment")!.screen;

export function HomePage({
  participant,
  sessions,
  programs,
  inputMode,
  device,
  banner,
  unsavedSessionIds,
  open,
  openRecords,
  openUsers,
  openSettings,
}: HomePageProps) {
  const stats = homeStats(sessions, Date.now(), new Set(unsavedSessionIds));
  const chip = deviceChip(inputMode, device);
  return (
    <main className="nh-home">
      <div className="nh-bg" aria-hidden="true" />
      <div className="nh-figure" aria-hidden="true" />
      <div className="nh-wrap">
        <header className="nh-top">
          <div className="nh-brand">
            <AppLogo />
            <div>
              <b>Velmora</b>
              <small>前庭 · 颈椎 · 本体感觉</small>
            </div>
          </div>
          <div className="nh-top-right">
            <button type="button" className="nh-chip" onClick={openUsers}>
              <span className="nh-av">{Array.from(participant.name)[0] ?? ""}</span>
              <span className="nh-name">{participant.name}</span>
              <em>切换</em>
            </button>
            <button type="button" className={`nh-chip nh-device ${chip.className}`} onClick={openSettings}>
              <i />
              {chip.text}
            </button>
            <details className="nh-menu">
              <summary aria-label="菜单">≡</summary>
              <div className="nh-menu-panel">
                <button type="button" onClick={openRecords}>
                  训练记录
                </button>
                <button type="button" onClick={openUsers}>
                  用户档案
                </button>
                <button type="button" onClick={openSettings}>
                  设备与设置
                </button>
              </div>
            </details>
          </div>
        </header>
        {banner}
        <section className="nh-hero">
          <p className="nh-eyebrow">VESTIBULAR SENSE · CERVICAL PROPRIOCEPTION</p>
          <h1>让头颈找回位置感</h1>
          <p className="nh-lead">前庭感知头在动，颈部肌肉感知头在哪。两套信号对齐，身体才稳。</p>
          <dl className="nh-stats">
            <div>
              <dt>累计训练</dt>
              <dd>{stats.total}</dd>
            </div>
            <div>
              <dt>近 7 天</dt>
              <dd>
                {stats.lastSevenDays}
                <small> 次</small>
              </dd>
            </div>
            <div>
              <dt>回中误差</dt>
              <dd>
                {stats.assessmentError === null ? (
                  "—"
                ) : (
                  <>
                    {stats.assessmentError}
                    <small>°</small>
                  </>
                )}
              </dd>
            </div>
            <div>
              <dt>最近训练</dt>
              <dd>{stats.lastTraining ?? "—"}</dd>
            </div>
          </dl>
          {stats.unsaved > 0 ? <p className="nh-unsaved">另有 {stats.unsaved} 次训练尚未保存，未计入以上统计。</p> : null}
          <div className="nh-cta-row">
            <button type="button" className="nh-cta" onClick={() => open(assessmentScreen)}>
              开始本体感觉评估
            </button>
            <button type="button" className="nh-cta-ghost" onClick={openRecords}>
              训练记录 <span aria-hidden="true">›</span>
            </button>
          </div>
        </section>
        <section className="nh-scenes">
          <h2>选择训练项目</h2>
          <div className="nh-grid">
            {programs.map((program) => (
              <button key={program.screen} type="button" className="nh-card" onClick={() => open(program.screen)}>
                <span className="nh-thumb" style={{ backgroundImage: `url("${programThumbnail(program.kind)}")` }} />
                <b>{program.title}</b>
              </button>
            ))}
          </div>
        </section>
      </div>
    </main>
  );
}
