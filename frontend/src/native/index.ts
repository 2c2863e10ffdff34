export { getBridge, isDesktop, setBridgeForTests, type VelmoraBridge } from "./bridge";
export { invoke, Channel, HostRefusal, refusalKind, type RefusalKind } from "./core";
export { listen, type NativeEvent, type UnlistenFn } from "./event";
export { Store, load as loadStore, type StoreOptions } from "./store";
export { appendJournal, readJournal, replaceJournal, type JournalContent } from "./journal";
export * as dialog from "./dialog";
export * as fs from "./fs";
