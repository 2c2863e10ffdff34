// The small line icons of the assessment's buttons.
const paths = {
  next: "M4 12h16m-6-6 6 6-6 6",
  pause: "M8 5v14M16 5v14",
  play: "m8 5 11 7-11 7V5Z",
  refresh: "M20 7v5h-5M4 17v-5h5M6 7a7 7 0 0 1 12-1l2 3M4 15l2 3a7 7 0 0 0 12-1",
  check: "m5 12 4 4L19 6",
} as const;

export type ActionIconName = keyof typeof paths;

export function ActionIcon({ name }: { name: ActionIconName }) {
  return (
    <svg
      className={`assessment-icon assessment-icon-${name}`}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={paths[name]} />
    </svg>
  );
}
