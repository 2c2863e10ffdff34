// Placeholder root until the shell lands: shows the loading screen only.
export function App() {
  return (
    <div className="zuzu-loading-screen" role="status">
      正在加载训练数据…
    </div>
  );
}
