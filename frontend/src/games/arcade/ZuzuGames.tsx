// The two full-screen arcade games, loaded on demand by the shell.
export { BirdCanyonGame } from "./bird/BirdCanyonGame";
export { PaddleBallGame } from "./paddle/PaddleBallGame";
