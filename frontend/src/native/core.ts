// Command calls and channels over the native bridge.
import { requireBridge } from "./bridge";

/** Calls a native command; rejects with the command's error value. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireBridge().invoke(cmd, args) as Promise<T>;
}

/**
 * A one-way message channel from a native command back to the page, passed
 * as a command argument. Messages arrive in the order the command sent them.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = requireBridge().registerCallback((payload) => this.onmessage(payload as T));
  }

  /** Drops the callback; later messages are ignored. */
  close(): void {
    requireBridge().unregisterCallback(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}
