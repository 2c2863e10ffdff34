import { describe, expect, it } from "vitest";
import { BoxGeometry, CanvasTexture, DataTexture, Group, InstancedMesh, Mesh, MeshStandardMaterial, ShaderMaterial, WebGLRenderTarget, type Texture } from "three";
import { attachLateAsset, disposeObjectTree, markDisposed, racerOwnedFlag, type DisposalMode } from "./dispose";

/** Counts dispose calls per resource, so "freed once" and "kept" are visible. */
function tracked<T extends { addEventListener(type: "dispose", cb: () => void): void }>(resource: T, log: Map<unknown, number>): T {
  log.set(resource, 0);
  resource.addEventListener("dispose", () => log.set(resource, (log.get(resource) ?? 0) + 1));
  return resource;
}

/**
 * A scene as games build it: an owned mesh, a clone of a shared natural
 * model (flagged geometry, cloned material flagged for its textures), a mesh
 * on cached aircraft geometry, an instanced mesh, a shader material with a
 * texture uniform and a render-target texture, and a racer-owned part.
 */
function fixture() {
  const log = new Map<unknown, number>();
  const tex = (name: string) => {
    const t = tracked(new DataTexture(new Uint8Array(4), 1, 1) as Texture, log);
    t.name = name;
    return t;
  };
  const sharedMap = tex("shared-map");
  const ownedMap = tex("owned-map");
  const uniformMap = tex("uniform-map");
  const racerMap = tex("racer-map");
  racerMap.userData[racerOwnedFlag] = true;
  const target = new WebGLRenderTarget(4, 4);
  const targetTexture = tracked(target.texture, log);

  const ownedGeometry = tracked(new BoxGeometry(), log);
  const ownedMaterial = tracked(new MeshStandardMaterial({ map: ownedMap, normalMap: sharedMap }), log);
  const owned = new Mesh(ownedGeometry, ownedMaterial);

  const naturalGeometry = tracked(new BoxGeometry(), log);
  const naturalMaterial = tracked(new MeshStandardMaterial({ map: sharedMap }), log);
  naturalMaterial.userData.keepSharedNaturalTextures = true;
  const natural = new Mesh(naturalGeometry, naturalMaterial);
  natural.userData.keepSharedNaturalGeometry = true;

  const aircraftGeometry = tracked(new BoxGeometry(), log);
  aircraftGeometry.userData.valleyFlightSharedAsset = true;
  const aircraft = new Mesh(aircraftGeometry, ownedMaterial);

  const shader = tracked(new ShaderMaterial({ uniforms: { tMap: { value: uniformMap }, tMirror: { value: targetTexture } } }), log);
  const water = new Mesh(tracked(new BoxGeometry(), log), shader);

  const instanced = tracked(new InstancedMesh(tracked(new BoxGeometry(), log), ownedMaterial, 4), log);

  const racerGeometry = tracked(new BoxGeometry(), log);
  racerGeometry.userData[racerOwnedFlag] = true;
  const racer = new Mesh(racerGeometry, tracked(new MeshStandardMaterial({ map: racerMap }), log));

  const root = new Group();
  root.add(owned, natural, aircraft, water, instanced, racer);
  return { root, log, sharedMap, ownedMap, uniformMap, racerMap, targetTexture, ownedGeometry, naturalGeometry, aircraftGeometry, racerGeometry, naturalMaterial, instanced };
}

describe("disposeObjectTree", () => {
  it("frees each owned resource once and keeps the shared ones in the default mode", () => {
    const f = fixture();
    const counts = disposeObjectTree(f.root);
    // Geometries: owned, water, instanced, racer (natural and aircraft are shared).
    expect(counts).toEqual({ geometries: 4, materials: 4, textures: 3 });
    for (const freed of [f.ownedGeometry, f.racerGeometry, f.ownedMap, f.uniformMap, f.racerMap, f.naturalMaterial, f.instanced]) expect(f.log.get(freed)).toBe(1);
    for (const kept of [f.naturalGeometry, f.aircraftGeometry, f.sharedMap, f.targetTexture]) expect(f.log.get(kept)).toBe(0);
  });

  it("frees only what the racer owns (and every material) in the owned-only mode", () => {
    const f = fixture();
    const counts = disposeObjectTree(f.root, [], "ownedOnly");
    expect(counts).toEqual({ geometries: 1, materials: 4, textures: 1 });
    expect(f.log.get(f.racerGeometry)).toBe(1);
    expect(f.log.get(f.racerMap)).toBe(1);
    for (const kept of [f.ownedGeometry, f.naturalGeometry, f.ownedMap, f.uniformMap, f.sharedMap]) expect(f.log.get(kept)).toBe(0);
  });

  it.each<[DisposalMode, number]>([
    ["skipShared", 4],
    ["ownedOnly", 3],
    ["all", 5],
  ])("frees the extra textures in every mode (%s) and never a render target's texture", (mode, textures) => {
    const f = fixture();
    const extra = tracked(new CanvasTexture(document.createElement("canvas")), f.log);
    const counts = disposeObjectTree(f.root, [extra, f.ownedMap], mode);
    expect(counts.textures).toBe(textures);
    expect(f.log.get(extra)).toBe(1);
    expect(f.log.get(f.ownedMap)).toBe(1);
    expect(f.log.get(f.targetTexture)).toBe(0);
  });

  it("frees shared cached geometry too in the all mode", () => {
    const f = fixture();
    expect(disposeObjectTree(f.root, [], "all").geometries).toBe(6);
    expect(f.log.get(f.aircraftGeometry)).toBe(1);
    expect(f.log.get(f.sharedMap)).toBe(1);
  });
});

describe("late assets", () => {
  it("attaches an asset to a live object and hands it to the discard step once the object is disposed", () => {
    const visual = new Group();
    const early = new Group();
    expect(attachLateAsset(visual, early)).toBe(true);
    expect(early.parent).toBe(visual);

    markDisposed(visual);
    const late = new Mesh(new BoxGeometry(), new MeshStandardMaterial());
    const discarded: unknown[] = [];
    expect(attachLateAsset(visual, late, (a) => discarded.push(a))).toBe(false);
    expect(late.parent).toBeNull();
    expect(discarded).toEqual([late]);
  });
});
