// Result screens and the titles and headline values of sessions.
export { ResultScreen, keyFigures, gameDataNote, type ResultScreenProps } from "./ResultScreen";
export { AssessmentResultScreen } from "./AssessmentResultScreen";
export { ResultSaveError, type SaveWayOut } from "./ResultSaveError";
export { gameTitles, sessionTitle, sessionPrimaryValue } from "./sessionTitles";
export { exportUnsavedSession } from "./exportUnsaved";
