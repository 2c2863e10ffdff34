import { Group, Object3D, PerspectiveCamera, PlaneGeometry, Scene, Texture, type ShaderMaterial, type WebGLRenderer } from "three";
import { beforeAll, describe, expect, it } from "vitest";
import { alpineRiverCentre } from "./surfaces";
import { terrainHeightAt } from "./terrain";
import { useGeneratedElevation } from "./testing/generatedElevation";
import { buildAlpineRiver, buildShoreDepthField, createCoastalOcean, decodeShoreHeight, encodeShoreField } from "./water";

beforeAll(useGeneratedElevation);

describe("shore depth field", () => {
  it.each([
    // height, expected R and G
    [-96, 0, 0],
    [-200, 0, 0],
    [320, 255, 255],
    [900, 255, 255],
    [0, 0x3b, 0x13],
  ])("encodes a flat height of %d m in 16 bits", (h, r, g) => {
    const data = encodeShoreField(new Float32Array(9).fill(h), 3, 10);
    expect([data[0], data[1], data[2], data[3]]).toEqual([r, g, 128, 128]);
  });

  it("encodes gradients by central differences, one-sided at the borders, clamped to ±4", () => {
    // Rows are z, columns x: a slope of 1 m per metre along x and −6 along z.
    const n = 4;
    const heights = new Float32Array(n * n);
    for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) heights[i * n + j] = 10 * j - 60 * i;
    const data = encodeShoreField(heights, n, 10);
    for (const k of [0, 5, 15]) {
      expect(data[k * 4 + 2]).toBe(Math.round((1 / 8 + 0.5) * 255));
      expect(data[k * 4 + 3]).toBe(Math.round((-4 / 8 + 0.5) * 255));
    }
  });

  it("samples the coastal ground once per page over 12800 m", () => {
    const field = buildShoreDepthField();
    expect(buildShoreDepthField()).toBe(field);
    expect([field.resolution, field.extent, field.data.length]).toEqual([1024, 12800, 1024 * 1024 * 4]);
    const spacing = 12800 / 1023;
    for (const [i, j] of [[511, 511], [100, 900], [1023, 0]] as const) {
      const h = terrainHeightAt(j * spacing - 6400, i * spacing - 6400, "coastal");
      const clamped = Math.min(320, Math.max(-96, h));
      expect(Math.abs(decodeShoreHeight(field.data, i * 1024 + j) - clamped)).toBeLessThan(416 / 65535);
    }
  });
});

describe("coastal ocean", () => {
  /** Just what the mirror's reflection pass calls. */
  function fakeRenderer(render: () => void) {
    return {
      getRenderTarget: () => null,
      setRenderTarget: () => {},
      xr: { enabled: false },
      shadowMap: { autoUpdate: true },
      state: { buffers: { depth: { setMask: () => {} } }, viewport: () => {} },
      autoClear: true,
      clear: () => {},
      render,
    } as unknown as WebGLRenderer;
  }

  function setup() {
    const field = new Texture();
    const ocean = createCoastalOcean(new PlaneGeometry(14080, 14080), field, 12800);
    const scene = new Scene();
    const cockpit = new Object3D();
    cockpit.userData.pilotEyeOnly = true;
    const hiddenCockpit = new Object3D();
    hiddenCockpit.userData.pilotEyeOnly = true;
    hiddenCockpit.visible = false;
    const other = new Object3D();
    scene.add(ocean, cockpit, hiddenCockpit, other);
    scene.updateMatrixWorld();
    const camera = new PerspectiveCamera();
    camera.position.set(10, 80, 20);
    camera.lookAt(0, 0, -100);
    camera.updateMatrixWorld();
    return { ocean, scene, cockpit, hiddenCockpit, other, camera, field };
  }

  it("is a horizontal mirror at sea level with the ocean shader and its field", () => {
    const { ocean, field } = setup();
    const material = ocean.material as ShaderMaterial;
    expect(ocean.name).toBe("coastal-physical-water-surface");
    expect(material.name).toBe("FlightCoastalOcean");
    expect(material.fog).toBe(true);
    expect(material.uniforms.coastField!.value).toBe(field);
    expect(ocean.getRenderTarget().width).toBe(512);
    expect(ocean.getRenderTarget().samples).toBe(0);
    ocean.updateMatrixWorld();
    const up = ocean.localToWorld(ocean.position.clone().set(0, 0, 1)).sub(ocean.getWorldPosition(ocean.position.clone()));
    expect(up.y).toBeCloseTo(1, 9);
    expect(material.uniforms.deepColor!.value.getHex()).toBe(0x164451);
  });

  it("hides pilot-eye objects only while it reflects, and shows them again when the render fails", () => {
    const { ocean, scene, cockpit, hiddenCockpit, other, camera } = setup();
    const seen: boolean[] = [];
    ocean.onBeforeRender(fakeRenderer(() => seen.push(cockpit.visible, other.visible, ocean.visible)), scene, camera, ocean.geometry, ocean.material as ShaderMaterial, new Group());
    expect(seen).toEqual([false, true, false]);
    expect([cockpit.visible, hiddenCockpit.visible, ocean.visible]).toEqual([true, false, true]);
    expect((ocean.material as ShaderMaterial).uniforms.eye!.value.toArray()).toEqual([10, 80, 20]);

    const failing = fakeRenderer(() => {
      throw new Error("lost context");
    });
    expect(() => ocean.onBeforeRender(failing, scene, camera, ocean.geometry, ocean.material as ShaderMaterial, new Group())).toThrow("lost context");
    expect([cockpit.visible, hiddenCockpit.visible, ocean.visible, failing.shadowMap.autoUpdate]).toEqual([true, false, true, true]);
  });
});

describe("alpine river", () => {
  it("lays 321 sections at the water level from z = +3160 to −3160, 36 to 49 m wide", () => {
    const g = buildAlpineRiver();
    const p = g.getAttribute("position");
    const uv = g.getAttribute("uv");
    expect(p.count).toBe(642);
    expect(g.getIndex()!.count).toBe(320 * 6);
    expect([p.getZ(0), p.getZ(641)]).toEqual([3160, -3160]);
    for (let r = 0; r < 321; r++) {
      const z = p.getZ(2 * r);
      const width = p.getX(2 * r + 1) - p.getX(2 * r);
      expect(width).toBeGreaterThanOrEqual(36);
      expect(width).toBeLessThanOrEqual(49);
      expect(p.getY(2 * r)).toBeCloseTo(alpineRiverCentre(z).y, 4);
      expect([uv.getX(2 * r), uv.getY(2 * r), uv.getX(2 * r + 1)]).toEqual([0, Math.fround(z), 1]);
    }
    // Facing up, and 0.8 m above the carved valley floor at the centre line.
    expect(g.getAttribute("normal").getY(100)).toBeGreaterThan(0.99);
    const c = alpineRiverCentre(-1000);
    expect(c.y - terrainHeightAt(c.x, -1000, "alpine")).toBeCloseTo(0.8, 1);
  });
});
