// Stands in for a screen that this build does not include yet.
export function NotBuiltPage({ title, back }: { title: string; back: () => void }) {
  return (
    <main className="not-built-page">
      <section>
        <p className="eyebrow">Velmora</p>
        <h1>{title}</h1>
        <p>该页面尚未完成，暂时无法使用。</p>
        <button type="button" className="secondary" onClick={back}>
          返回
        </button>
      </section>
    </main>
  );
}
