// One promise per asset for the page's life: concurrent and later callers
// share it. With `retryAfterFailure` a failed load leaves the cache, so the
// next request loads again; without it the failure is remembered.

export interface CachedLoader<T> {
  get(key: string): Promise<T>;
  has(key: string): boolean;
  /** Drops a cached entry (the next `get` loads again). */
  forget(key: string): void;
}

export function createCachedLoader<T>(load: (key: string) => Promise<T>, options: { retryAfterFailure: boolean }): CachedLoader<T> {
  const cache = new Map<string, Promise<T>>();
  return {
    get(key) {
      const cached = cache.get(key);
      if (cached) return cached;
      let promise: Promise<T>;
      try {
        promise = Promise.resolve(load(key));
      } catch (error) {
        promise = Promise.reject(error);
      }
      cache.set(key, promise);
      if (options.retryAfterFailure) {
        // Only the failed promise leaves; a newer entry under the key stays.
        promise.catch(() => {
          if (cache.get(key) === promise) cache.delete(key);
        });
      }
      return promise;
    },
    has: (key) => cache.has(key),
    forget: (key) => void cache.delete(key),
  };
}
