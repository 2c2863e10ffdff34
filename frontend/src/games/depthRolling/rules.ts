// Rules of the depth-rolling game: levels, support geometry, control and ball
// motion, hazards, pickups, scoring, recovery and the frame step (`step.ts`).
// No DOM, no three.js, no React.
export * from "./levels";
export * from "./geometry";
export * from "./control";
export * from "./state";
export * from "./texts";
export * from "./hazards";
export * from "./pickups";
export * from "./recovery";
export * from "./objectives";
export * from "./step";
