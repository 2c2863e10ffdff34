export function LoadingScreen({ text }: { text: string }) {
  return (
    <div className="app-loading" role="status">
      <span className="loading-orbit" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

export function FatalScreen({ message }: { message: string }) {
  return (
    <div className="fatal-screen" role="alert">
      <strong>数据载入失败</strong>
      <p>{message}</p>
    </div>
  );
}
