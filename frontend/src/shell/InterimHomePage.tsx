// A plain start page with every program and the system pages, used until the
// full home page is part of the build.
import type { HomePageProps } from "./routes";
import { AppLogo } from "./AppLogo";
import { TrainingIcon } from "./TrainingIcon";

export function InterimHomePage({ participant, programs, banner, open, openRecords, openUsers, openSettings }: HomePageProps) {
  return (
    <main className="interim-home">
      <header className="interim-home-top">
        <div className="interim-home-brand">
          <AppLogo />
          <strong>Velmora</strong>
        </div>
        <span className="interim-home-user">当前训练用户 · {participant.name}</span>
      </header>
      {banner}
      <nav className="interim-home-system" aria-label="系统">
        <button type="button" className="secondary" onClick={openRecords}>
          训练记录
        </button>
        <button type="button" className="secondary" onClick={openUsers}>
          用户档案
        </button>
        <button type="button" className="secondary" onClick={openSettings}>
          安全设置
        </button>
      </nav>
      <h2>选择训练项目</h2>
      <div className="interim-home-grid">
        {programs.map((program) => (
          <button key={program.screen} type="button" className="interim-home-card" onClick={() => open(program.screen)}>
            <TrainingIcon name={program.kind} />
            <b>{program.title}</b>
          </button>
        ))}
      </div>
    </main>
  );
}
