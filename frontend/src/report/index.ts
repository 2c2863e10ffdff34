// The participant's report and its PDF export.
export { ZuzuReport, type ZuzuReportProps } from "./ZuzuReport";
export { sliceReportPages, type ReportPageSlice, type KeepTogetherBlock } from "./pageSlices";
