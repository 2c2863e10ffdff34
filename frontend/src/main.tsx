import { StrictMode, useLayoutEffect, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/tokens.css";
import { App } from "./shell/App";

// Start-up marks on the page's own timeline (read by the start-up benchmark):
// the bundle running, and React's first commit.
performance.mark("velmora-bundle-running");

function FirstRenderMark({ children }: { children: ReactNode }) {
  useLayoutEffect(() => {
    if (performance.getEntriesByName("velmora-first-render", "mark").length === 0)
      performance.mark("velmora-first-render");
  }, []);
  return children;
}

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <FirstRenderMark>
        <App />
      </FirstRenderMark>
    </StrictMode>,
  );
}
