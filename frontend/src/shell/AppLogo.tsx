import appIcon from "./assets/velmora-app-icon-v2.png";

/** The application icon; decorative wherever it stands beside the name. */
export function AppLogo() {
  return <img className="app-logo" src={appIcon} alt="" aria-hidden="true" />;
}
