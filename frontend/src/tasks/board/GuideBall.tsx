// The blue guide ball: a full-board track moved each animation frame to the
// point its function gives; `hit` turns it orange.
import type { RefObject } from "react";

export function GuideBall({ trackRef, hit }: { trackRef: RefObject<HTMLSpanElement | null>; hit: boolean }) {
  return (
    <span className="zuzu-guide-ball-track" ref={trackRef}>
      <span className={`zuzu-guide-ball${hit ? " is-hit" : ""}`} />
    </span>
  );
}
