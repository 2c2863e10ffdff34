// The snapshot a run controller outside React hands its screen: one frozen
// object, replaced as a whole when any of its fields changes, with the
// listeners React's external-store hook subscribes.
export interface SnapshotStore<T extends object> {
  get(): T;
  subscribe(listener: () => void): () => void;
  /** Replaces the snapshot when a field of `changes` differs (by `Object.is`) and tells the listeners. */
  set(changes: Partial<T>): void;
}

export function createSnapshotStore<T extends object>(initial: T): SnapshotStore<T> {
  let snapshot: T = Object.freeze({ ...initial });
  const listeners = new Set<() => void>();
  return {
    get: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    set(changes) {
      if ((Object.keys(changes) as (keyof T)[]).every((key) => Object.is(snapshot[key], changes[key]))) return;
      snapshot = Object.freeze({ ...snapshot, ...changes });
      for (const listener of [...listeners]) listener();
    },
  };
}
