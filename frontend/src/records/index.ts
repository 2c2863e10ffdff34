// The records list and the session detail.
export { RecordsPage, type RecordsPageProps } from "./RecordsPage";
export { SessionDetailPage, type SessionDetailPageProps } from "./SessionDetailPage";
export * from "./recordFormat";
