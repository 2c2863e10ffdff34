// The page's root component.
import { AppRoot } from "./AppRoot";
import "../styles/base.css";
import "../styles/shell.css";

export function App() {
  return <AppRoot />;
}
