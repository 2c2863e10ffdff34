// The assessment's result screen lives with the assessment, beside the
// range-of-motion chart and the repetition table it shows.
export { AssessmentResultScreen } from "../tasks/assessment/AssessmentResultScreen";
