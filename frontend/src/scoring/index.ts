// Scoring: the score model, motion rules and the score card.
export * from "./summaryTypes";
export * from "./scoreModel";
export * from "./motionMetrics";
export { ScoreCard, ScoreAxisBar, type ScoreCardProps, type ScoreAxisBarProps } from "./ScoreCard";
export { GameMovementPanel } from "./GameMovementPanel";
export { summarizeMotionSamples, insufficientMotion, type MotionSampleLike } from "../frame/motionSummary";
