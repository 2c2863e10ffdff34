// The page's root component: the start-up update gate around the root.
import { AppRoot } from "./AppRoot";
import { gateConfigFromEnv } from "./pages/startupUpdate";
import { UpdateGate } from "./pages/UpdateGate";
import "../styles/base.css";
import "../styles/shell.css";

const updateGateConfig = gateConfigFromEnv();

export function App() {
  return (
    <UpdateGate config={updateGateConfig}>
      <AppRoot />
    </UpdateGate>
  );
}
