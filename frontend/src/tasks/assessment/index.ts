// The closed-eyes return-to-neutral assessment and the views of its records.
export { AssessmentRunner } from "./AssessmentRunner";
export { AssessmentRepeatPanel } from "./AssessmentRepeatPanel";
export { RomChart, RomList } from "./RomChart";
export * from "./directions";
export * from "./runner";
export * from "./referenceRule";
export * from "./rangeOfMotion";
export { speakPrompt } from "./speech";
