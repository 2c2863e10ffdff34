// @vitest-environment node
import { BoxGeometry, Group, Mesh, MeshPhysicalMaterial, MeshStandardMaterial } from "three";
import { describe, expect, it } from "vitest";
import { trafficSpawnOrder, trafficTypes } from "./catalogue";
import { addLiveryDecals, createProceduralTrafficShell, drawPlate, restyleTrafficModel, trafficLiveryFor, withDistanceLod } from "./trafficVisuals";

describe("liveries", () => {
  it.each([
    ["traffic-1", "sedan", { key: "sedan-0", paint: 0xe8ecef, accent: 0xd62d32, label: "华辰出行", plate: "鲁 A·3681", role: "civilian" }],
    ["traffic-2", "suv", { key: "suv-1", paint: 0xf2f4f5, accent: 0x1d63a8, label: "公安 POLICE", plate: "冀 A·3854", role: "police" }],
    ["traffic-3", "van", { key: "van-2", paint: 0xc93634, accent: 0xf1c84b, label: "冷链运输", plate: "豫 A·4027", role: "commercial" }],
    ["traffic-7", "suv", { key: "suv-6", paint: 0xe8ecef, accent: 0xd62d32, label: "道路巡查", plate: "鲁 A·4719", role: "civilian" }],
    ["traffic-x", "truck", { key: "truck-0", paint: 0xe8ecef, accent: 0xd62d32, label: "华运物流", plate: "鲁 A·3681", role: "commercial" }],
    ["lorry", "bus", { key: "bus-0", paint: 0xe8ecef, accent: 0xd62d32, label: "城市公交", plate: "鲁 A·3681", role: "commercial" }],
    ["traffic-0", "sedan", { key: "sedan-0", paint: 0xe8ecef, accent: 0xd62d32, label: "华辰出行", plate: "鲁 A·3681", role: "civilian" }],
  ] as const)("%s (%s)", (id, type, expected) => {
    expect(trafficLiveryFor({ id, type })).toEqual(expected);
  });

  it("has exactly one police SUV among twelve vehicles in spawn order", () => {
    const police = Array.from({ length: 12 }, (_, k) => ({ id: `traffic-${k + 1}`, type: trafficSpawnOrder[k % trafficSpawnOrder.length] }))
      .filter((v) => trafficLiveryFor(v).role === "police")
      .map((v) => v.id);
    expect(police).toEqual(["traffic-2"]);
  });

  it("draws the plate text centred on the blue plate", () => {
    const calls: unknown[][] = [];
    const ctx = new Proxy({}, { get: (_t, k) => (typeof k === "string" && /^(fill|stroke)(Rect|Text)$/.test(k) ? (...a: unknown[]) => calls.push([k, ...a]) : undefined), set: () => true });
    drawPlate(ctx as CanvasRenderingContext2D, trafficLiveryFor({ id: "traffic-1", type: "sedan" }));
    expect(calls).toContainEqual(["fillText", "鲁 A·3681", 256, 67]);
    expect(calls[0]).toEqual(["fillRect", 0, 0, 512, 128]);
  });
});

describe("shell, decals and restyle", () => {
  it("builds a truck shell on three axles and a sedan on two", () => {
    const truck = createProceduralTrafficShell("truck", trafficLiveryFor({ id: "traffic-4", type: "truck" }));
    expect(truck.wheels).toHaveLength(6);
    expect(truck.wheels.every((w) => w.userData.wheelRadius === 0.48)).toBe(true);
    const sedan = createProceduralTrafficShell("sedan", trafficLiveryFor({ id: "traffic-1", type: "sedan" }));
    expect(sedan.wheels).toHaveLength(4);
    expect(sedan.group.getObjectsByProperty("name", "traffic-shell-brake-light")).toHaveLength(2);
  });

  it("places the decals beside the body and the plate at the rear, without shadows", () => {
    const g = new Group();
    addLiveryDecals(g, "bus", trafficLiveryFor({ id: "traffic-5", type: "bus" }));
    const { width: w, length: l } = trafficTypes.bus;
    const plate = g.getObjectByName("traffic-livery-plate")!;
    expect(plate.position.z).toBeCloseTo(l / 2 + 0.052, 9);
    const panels = g.getObjectsByProperty("name", "traffic-livery-panel");
    expect(panels.map((p) => p.position.x).sort()).toEqual([-(w / 2 + 0.035), w / 2 + 0.035]);
    g.traverse((o) => (o as Mesh).isMesh && expect((o as Mesh).castShadow).toBe(false));
  });

  it.each([
    ["car_glass", "m", 0x1d3844],
    ["x", "TailLight_red", 0xb11920],
    ["wheels_solar_tier_0", "tier", 0x030405],
    ["x", "chrome", 0xaab4b7],
    ["x", "solar_body", 0x2f75b9],
    ["x", "interior", 0xf2f5f7],
  ])("restyles %s / %s", (meshName, materialName, colour) => {
    const root = new Group();
    const mesh = new Mesh(new BoxGeometry(), new MeshStandardMaterial({ name: materialName }));
    mesh.name = meshName;
    root.add(mesh);
    restyleTrafficModel(root, "sedan", trafficLiveryFor({ id: "traffic-2", type: "sedan" }));
    const m = mesh.material as MeshPhysicalMaterial;
    expect(m.isMeshPhysicalMaterial).toBe(true);
    expect(m.name).toBe(materialName);
    expect(m.color.getHex()).toBe(colour);
  });

  it("wraps the visual with a hidden low-detail form", () => {
    const livery = trafficLiveryFor({ id: "traffic-1", type: "sedan" });
    const v = withDistanceLod(createProceduralTrafficShell("sedan", livery), "sedan", livery);
    expect(v.lowDetailGroup.name).toBe("traffic-racer-sedan-distance-lod");
    expect(v.lowDetailGroup.visible).toBe(false);
    expect(v.group.children).toEqual([v.detailGroup, v.lowDetailGroup]);
    expect(v.shadowMeshes.length).toBeGreaterThan(10);
    expect(v.wheels).toHaveLength(4);
  });
});
