// Game modules load on first use; while one loads the loading card shows.
import { Component, Suspense, type ReactNode } from "react";
import { LoadingScreen } from "./LoadingScreen";

interface BoundaryProps {
  children: ReactNode;
  back?: () => void;
}

/** A module that cannot be fetched (for example after an update) ends here. */
class GameLoadBoundary extends Component<BoundaryProps, { error: string }> {
  override state = { error: "" };

  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error.message : String(error) };
  }

  override render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="fatal-screen" role="alert">
        <strong>训练项目载入失败</strong>
        <p>{this.state.error}</p>
        {this.props.back ? (
          <button type="button" className="secondary" onClick={this.props.back}>
            返回首页
          </button>
        ) : null}
      </div>
    );
  }
}

export function GameSuspense({ children, back }: BoundaryProps) {
  return (
    <GameLoadBoundary back={back}>
      <Suspense fallback={<LoadingScreen text="正在载入训练项目…" />}>{children}</Suspense>
    </GameLoadBoundary>
  );
}
