// Native events: subscribe with listen, drop the subscription with the
// returned function.
import { requireBridge } from "./bridge";
import { invoke } from "./core";

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

export async function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  const bridge = requireBridge();
  const callbackId = bridge.registerCallback((payload) => handler(payload as NativeEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: callbackId });
  } catch (error) {
    bridge.unregisterCallback(callbackId);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    bridge.unregisterCallback(callbackId);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}
