// The rigged rider that the racer and the ski game both dress and pose.
// One load per page; a failed load leaves the cache so that a later request
// tries again. The resolved scene is a shared template: users copy it with a
// skeleton-aware clone and clone its materials before changing anything.
import type { Object3D } from "three";
import { browserAssetIO, loadGltf, type AssetIO } from "../three/assets";
import { createCachedLoader } from "../three/cachedLoader";
import { riderModelUrl } from "./riderModelModule";

export { riderModelUrl };

let io: AssetIO = browserAssetIO;
const cache = createCachedLoader<Object3D>(async (url) => (await loadGltf(url, io)).scene, { retryAfterFailure: true });

export function loadRiderModel(): Promise<Object3D> {
  return cache.get(riderModelUrl);
}

/** Where the rider is read from (tests read the generated media folder). */
export function setRiderModelIO(next: AssetIO): void {
  io = next;
}
