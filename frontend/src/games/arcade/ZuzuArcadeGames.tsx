// The five framed arcade games, loaded on demand by the shell. Each lives in
// its own folder; this module only gathers them.
export { HarborPilotGame } from "./harbor/HarborPilotGame";
export { DeepSeaRescueGame } from "./deepsea/DeepSeaRescueGame";
export { FireflyCatchGame } from "./firefly/FireflyCatchGame";
export { RhythmLightsGame } from "./rhythm/RhythmLightsGame";
export { MemoryQuestGame } from "./memory/MemoryQuestGame";
