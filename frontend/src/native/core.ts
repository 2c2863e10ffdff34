// Command calls and channels over the native bridge.
import { requireBridge } from "./bridge";

/**
 * The kinds of refusal the host names beside its text, decided where the
 * refusal happened (the page never reads the text for it): the same call
 * can only be refused again (full: a store's bounds; message-too-large: the
 * bridge's bounds of one call), the thing asked for is not there
 * (not-found), it is there but cannot be read (unreadable), the program is
 * ending (exiting).
 */
export type RefusalKind = "full" | "message-too-large" | "not-found" | "unreadable" | "exiting";

/**
 * A command's refusal of a known kind. It stands for its text wherever text
 * is asked of it (String(error), errorText), as the host's plain refusals do.
 */
export class HostRefusal extends Error {
  override readonly name = "HostRefusal";
  constructor(
    message: string,
    /** A RefusalKind, or a kind a newer host names. */
    readonly kind: string,
  ) {
    super(message);
  }

  override toString(): string {
    return this.message;
  }
}

/** A bridge's rejection value as the error the page gets: one of a known kind becomes a HostRefusal. */
function refusalOf(error: unknown): unknown {
  if (error instanceof HostRefusal || error === null || typeof error !== "object") return error;
  const { kind, message } = error as { kind?: unknown; message?: unknown };
  return typeof kind === "string" && typeof message === "string" ? new HostRefusal(message, kind) : error;
}

/**
 * The kind of a refusal: of the host's own (a HostRefusal) or of an error
 * made from one (its `kind`, or its cause's); undefined for one of no kind.
 */
export function refusalKind(error: unknown): string | undefined {
  for (let at = error, depth = 0; at !== null && typeof at === "object" && depth < 8; depth++) {
    const kind = (at as { kind?: unknown }).kind;
    if (typeof kind === "string") return kind;
    at = (at as { cause?: unknown }).cause;
  }
  return undefined;
}

/** Calls a native command; rejects with the command's error value (a HostRefusal for one of a known kind). */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (requireBridge().invoke(cmd, args) as Promise<T>).catch((error: unknown) => {
    throw refusalOf(error);
  });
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
