// The native bridge: the one object through which the page talks to the
// desktop host. The desktop host injects it as `window.__velmoraHost` before
// any page script runs; in a plain browser it is absent (browser mode).
//
// Wire contract (implemented by the host's injected script and by the fake
// bridge of the tests):
//  - invoke(cmd, args): one command call. Resolves with the command's JSON
//    result, rejects with its error value (for the program's own commands a
//    Chinese text), or for a refusal of a known kind with {kind, message}
//    (which gives its message as its text). Binary arguments travel as
//    Uint8Array.
//  - registerCallback(fn) / unregisterCallback(id): callbacks that the host
//    calls by number: event deliveries ({event, id, payload}) and channel
//    messages, each delivered in the order the host sent them.
//  - Channel arguments are serialised as {"__channel": <callback id>}.

export interface VelmoraBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (payload: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __velmoraHost?: VelmoraBridge;
  }
}

let override: VelmoraBridge | null | undefined;

/** The bridge of the desktop host, or null in browser mode. */
export function getBridge(): VelmoraBridge | null {
  if (override !== undefined) return override;
  if (typeof window === "undefined") return null;
  return window.__velmoraHost ?? null;
}

/** True in the desktop build (the bridge object is present). */
export function isDesktop(): boolean {
  return getBridge() !== null;
}

/**
 * Tests only: replace the bridge (a fake, or null for browser mode).
 * `undefined` restores detection through `window`.
 */
export function setBridgeForTests(bridge: VelmoraBridge | null | undefined): void {
  override = bridge;
}

export function requireBridge(): VelmoraBridge {
  const bridge = getBridge();
  if (!bridge) throw new Error("桌面端接口不可用（浏览器模式）");
  return bridge;
}
