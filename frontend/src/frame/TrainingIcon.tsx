// Line icons of the programs and the sidebar (48 × 48). Strokes follow the
// current colour; `accent` parts are stroked and `accent-fill` parts filled
// in the colour of --icon.
import type { ReactNode } from "react";
import "./TrainingIcon.css";

const icons: Record<string, ReactNode> = {
  home: (
    <>
      <path d="M8 22 24 9l16 13" />
      <path d="M12 19v20h24V19" />
      <path className="accent" d="M20 39V28h8v11" />
    </>
  ),
  assessment: (
    <>
      <circle cx="24" cy="24" r="15" />
      <path d="M24 4v7M24 37v7M4 24h7M37 24h7" />
      <circle className="accent-fill" cx="24" cy="24" r="5" />
    </>
  ),
  h: (
    <>
      <path d="M13 8v32M35 8v32M13 24h22" />
      <circle className="accent-fill" cx="13" cy="8" r="3" />
      <circle className="accent-fill" cx="35" cy="40" r="3" />
    </>
  ),
  horizontal: (
    <>
      <path d="M6 24h36M12 18l-6 6 6 6M36 18l6 6-6 6" />
      <circle className="accent-fill" cx="24" cy="24" r="5" />
    </>
  ),
  vertical: (
    <>
      <path d="M24 6v36M18 12l6-6 6 6M18 36l6 6 6-6" />
      <circle className="accent-fill" cx="24" cy="24" r="5" />
    </>
  ),
  "horizontal-eight": (
    <>
      <path d="M24 24c-4-6-8-9-12-9a9 9 0 0 0 0 18c4 0 8-3 12-9s8-9 12-9a9 9 0 0 1 0 18c-4 0-8-3-12-9Z" />
      <circle className="accent-fill" cx="24" cy="24" r="3" />
    </>
  ),
  "vertical-eight": (
    <>
      <path d="M24 24c-6-4-9-8-9-12a9 9 0 0 1 18 0c0 4-3 8-9 12s-9 8-9 12a9 9 0 0 0 18 0c0-4-3-8-9-12Z" />
      <circle className="accent-fill" cx="24" cy="24" r="3" />
    </>
  ),
  bird: (
    <>
      <path d="M10 28c6 0 10-2 14-6 4 4 9 7 16 6-3 5-9 8-16 8S12 33 10 28Z" />
      <path className="accent" d="M18 22c0-6 2-10 6-12M30 22c0-5-1-8-4-10" />
      <circle className="accent-fill" cx="33" cy="28" r="1.8" />
    </>
  ),
  paddle: (
    <>
      <rect x="8" y="36" width="32" height="6" rx="3" />
      <path className="accent" d="M8 8h9v5H8zM20 8h8v5h-8zM31 8h9v5h-9z" />
      <circle className="accent-fill" cx="26" cy="26" r="4" />
    </>
  ),
  harbor: (
    <>
      <path d="M8 28h32l-5 8H13Z" />
      <path d="M18 28v-8h10v8" />
      <path d="M6 40c3-2 5-2 8 0s5 2 8 0 5-2 8 0 5 2 8 0 4-2 6 0" />
      <path className="accent" d="M14 32h20" />
    </>
  ),
  deepsea: (
    <>
      <path d="M8 28a16 9 0 0 1 32 0 16 9 0 0 1-32 0Z" />
      <circle cx="22" cy="28" r="4" />
      <circle className="accent-fill" cx="22" cy="28" r="1.8" />
      <path className="accent" d="M30 20v-9h5" />
    </>
  ),
  firefly: (
    <>
      <ellipse cx="24" cy="28" rx="5" ry="9" />
      <path d="M19 24c-7-6-12-3-11 2s8 4 11 1M29 24c7-6 12-3 11 2s-8 4-11 1" />
      <circle className="accent-fill" cx="24" cy="35" r="4" />
      <path className="accent" d="M22 19l-4-8M26 19l4-8" />
    </>
  ),
  rhythm: (
    <>
      <circle cx="24" cy="22" r="15" />
      <circle className="accent-fill" cx="24" cy="22" r="4" />
      <path className="accent" d="M4 42h10l3-5 4 8 4-10 3 7h16" />
    </>
  ),
  memory: (
    <>
      <rect x="9" y="9" width="12" height="12" rx="3" />
      <rect x="27" y="9" width="12" height="12" rx="3" />
      <rect x="9" y="27" width="12" height="12" rx="3" />
      <rect className="accent" x="27" y="27" width="12" height="12" rx="3" />
      <circle className="accent-fill" cx="33" cy="33" r="2.5" />
    </>
  ),
  "air-combat": (
    <>
      <path d="M24 5l4 14 14 8v4l-14-3-1 10 5 4v2l-8-2-8 2v-2l5-4-1-10-14 3v-4l14-8Z" />
      <path className="accent" d="M24 9v31" />
    </>
  ),
  "valley-flight": (
    <>
      <path d="M24 6v22M10 17l14 3 14-3M18 28h12" />
      <path className="accent" d="M4 42l10-9 7 5 9-10 14 14" />
    </>
  ),
  "traffic-racer": (
    <>
      <path d="M12 32h28l-3-9c-1-3-3-4-6-4H21c-3 0-5 1-7 4l-4 9Z" />
      <circle cx="17" cy="34" r="4" />
      <circle cx="35" cy="34" r="4" />
      <path className="accent" d="M2 22h7M4 28h5M3 34h5" />
    </>
  ),
  "depth-rolling": (
    <>
      <path d="M18 44 22 6M30 44 26 6M20 30h8M21 18h6" />
      <circle className="accent-fill" cx="24" cy="34" r="7" />
      <path className="accent" d="M34 30c2 2 2 6 0 8M14 30c-2 2-2 6 0 8" />
    </>
  ),
  "roller-coaster": (
    <>
      <path d="M4 34c6-18 12-24 18-10s12 12 22-12" />
      <path d="M4 42h40" />
      <path className="accent" d="M10 27v15M20 22v20M30 30v12M38 20v22" />
      <circle className="accent-fill" cx="22" cy="24" r="3" />
    </>
  ),
  "target-guard": (
    <>
      <circle cx="24" cy="24" r="16" />
      <circle cx="24" cy="24" r="10" />
      <circle className="accent-fill" cx="24" cy="24" r="4" />
      <path className="accent" d="M24 2v6M24 40v6M2 24h6M40 24h6" />
    </>
  ),
  "alpine-ski": (
    <>
      <path d="M22 16l-4 10 8 4-2 10M18 26l-6 6M26 30l8-2" />
      <path d="M6 42l36-8" />
      <circle className="accent-fill" cx="26" cy="10" r="4" />
    </>
  ),
  records: (
    <>
      <rect x="10" y="8" width="28" height="34" rx="4" />
      <path d="M16 20h16M16 27h16M16 34h10" />
      <path className="accent" d="M19 8V5h10v3" />
    </>
  ),
  users: (
    <>
      <circle cx="24" cy="16" r="8" />
      <path d="M8 42c0-9 7-15 16-15s16 6 16 15" />
      <path className="accent" d="M14 35h20" />
    </>
  ),
  settings: (
    <>
      <circle cx="24" cy="24" r="7" />
      <path d="M24 5v6M24 37v6M5 24h6M37 24h6M10.6 10.6l4.2 4.2M33.2 33.2l4.2 4.2M10.6 37.4l4.2-4.2M33.2 14.8l4.2-4.2" />
      <circle className="accent-fill" cx="24" cy="24" r="3" />
    </>
  ),
};

export function TrainingIcon({ name, className = "" }: { name: string; className?: string }) {
  const drawing = Object.hasOwn(icons, name) ? icons[name] : undefined;
  if (!drawing) return null;
  return (
    <svg
      className={className ? `training-icon ${className}` : "training-icon"}
      viewBox="0 0 48 48"
      fill="none"
      aria-hidden="true"
    >
      {drawing}
    </svg>
  );
}
