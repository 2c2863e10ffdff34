// How each traffic vehicle looks: a livery by its id (paint and accent, fleet
// label, provincial plate, role), canvas label and plate textures, decals,
// the restyle of a loaded model's materials, the procedural shell (trucks,
// and every type whose model is missing) and the two-box low-detail form.
// Vehicle frame: x right, y up, z backwards (front at -z, plate at +z).
import {
  BoxGeometry,
  CanvasTexture,
  CylinderGeometry,
  DoubleSide,
  Group,
  Mesh,
  MeshPhysicalMaterial,
  MeshStandardMaterial,
  PlaneGeometry,
  SRGBColorSpace,
  type Material,
  type Object3D,
} from "three";
import { racerOwnedFlag } from "../three/dispose";
import { trafficTypes, type TrafficType } from "./catalogue";
import { applyTrueBlackFinish } from "./vehicleRig";

export const trafficLiveries: readonly { paint: number; accent: number }[] = Object.freeze([
  { paint: 0xe8ecef, accent: 0xd62d32 },
  { paint: 0x2f75b9, accent: 0xf2f5f7 },
  { paint: 0xc93634, accent: 0xf1c84b },
  { paint: 0xaeb8bd, accent: 0x215f9c },
  { paint: 0xf3f0e5, accent: 0x21886f },
  { paint: 0xd47a24, accent: 0x233f73 },
]);

export const trafficTypeMarkings: Readonly<Record<TrafficType, { labels: readonly string[]; panelY: number; plateY: number }>> = Object.freeze({
  sedan: { labels: ["华辰出行", "江南出行", "新能源"], panelY: 0.79, plateY: 0.43 },
  suv: { labels: ["道路巡查", "公安 POLICE", "应急保障"], panelY: 1.08, plateY: 0.5 },
  van: { labels: ["城市配送", "华捷物流", "冷链运输"], panelY: 1.28, plateY: 0.58 },
  bus: { labels: ["城市公交", "通勤快线", "城际客运"], panelY: 1.62, plateY: 0.62 },
  truck: { labels: ["华运物流", "东都货运", "中原快运"], panelY: 1.75, plateY: 0.68 },
});

export const plateProvinces: readonly string[] = Object.freeze(["鲁", "冀", "豫", "苏", "粤", "川"]);

export interface TrafficLivery {
  key: string;
  paint: number;
  accent: number;
  label: string;
  plate: string;
  role: "police" | "commercial" | "civilian";
}

export function trafficLiveryFor(vehicle: { id: string; type: TrafficType }): TrafficLivery {
  const dash = vehicle.id.indexOf("-");
  const n = dash >= 0 ? Number.parseInt(vehicle.id.slice(dash + 1), 10) : Number.NaN;
  const i = Math.max(1, Number.isFinite(n) ? n : 1) - 1;
  const type = vehicle.type;
  const police = type === "suv" && i % 3 === 1;
  const pair = trafficLiveries[i % 6];
  const number = String(3681 + 173 * i);
  return {
    key: `${type}-${i}`,
    paint: police ? 0xf2f4f5 : pair.paint,
    accent: police ? 0x1d63a8 : pair.accent,
    label: police ? "公安 POLICE" : trafficTypeMarkings[type].labels[i % 3],
    plate: `${plateProvinces[i % 6]} A·${number.slice(-4)}`,
    role: police ? "police" : type === "van" || type === "bus" || type === "truck" ? "commercial" : "civilian",
  };
}

const hex = (c: number) => `#${c.toString(16).padStart(6, "0")}`;

/** A racer-owned sRGB texture drawn on a new canvas; none where the page has no 2D canvas. */
export function canvasTexture(width: number, height: number, draw: (ctx: CanvasRenderingContext2D) => void): CanvasTexture | undefined {
  if (typeof document === "undefined") return undefined;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  let ctx: CanvasRenderingContext2D | null = null;
  try {
    ctx = canvas.getContext("2d");
  } catch {
    ctx = null;
  }
  if (!ctx) return undefined;
  draw(ctx);
  const texture = new CanvasTexture(canvas);
  texture.colorSpace = SRGBColorSpace;
  texture.userData[racerOwnedFlag] = true;
  return texture;
}

export function drawLiveryPanel(ctx: CanvasRenderingContext2D, livery: TrafficLivery): void {
  ctx.clearRect(0, 0, 768, 192);
  ctx.fillStyle = hex(livery.accent);
  ctx.fillRect(0, 18, 768, 32);
  ctx.fillRect(0, 150, 768, 24);
  ctx.font = '800 70px "PingFang SC", "Microsoft YaHei", sans-serif';
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = livery.role === "police" ? "#155ca3" : "#edf1f1";
  ctx.fillText(livery.label, 384, 101);
}

export function drawPlate(ctx: CanvasRenderingContext2D, livery: TrafficLivery): void {
  ctx.fillStyle = "#1559a8";
  ctx.fillRect(0, 0, 512, 128);
  ctx.strokeStyle = "#f4f6f7";
  ctx.lineWidth = 9;
  ctx.strokeRect(6, 6, 500, 116);
  ctx.font = '700 68px "DIN Alternate", "PingFang SC", sans-serif';
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.fillStyle = "#ffffff";
  ctx.fillText(livery.plate, 256, 67);
}

export function createLiveryPanelTexture(livery: TrafficLivery): CanvasTexture | undefined {
  const t = canvasTexture(768, 192, (ctx) => drawLiveryPanel(ctx, livery));
  if (t) t.premultiplyAlpha = true;
  return t;
}

export function createPlateTexture(livery: TrafficLivery): CanvasTexture | undefined {
  return canvasTexture(512, 128, (ctx) => drawPlate(ctx, livery));
}

const owned = <T extends { userData: Record<string, unknown> }>(g: T): T => {
  g.userData[racerOwnedFlag] = true;
  return g;
};

function part(parent: Object3D, geometry: BoxGeometry | PlaneGeometry | CylinderGeometry, material: Material, x: number, y: number, z: number, shadows = true): Mesh {
  const mesh = new Mesh(owned(geometry), material);
  mesh.position.set(x, y, z);
  mesh.castShadow = shadows;
  mesh.receiveShadow = shadows;
  parent.add(mesh);
  return mesh;
}

export function addLiveryDecals(group: Object3D, type: TrafficType, livery: TrafficLivery): void {
  const { width: w, length: l } = trafficTypes[type];
  const marks = trafficTypeMarkings[type];
  const stripe = new MeshStandardMaterial({ color: livery.accent, roughness: 0.46, metalness: 0.1 });
  const panel = new MeshStandardMaterial({
    color: 0xffffff, map: createLiveryPanelTexture(livery) ?? null, roughness: 0.48, metalness: 0.02, transparent: true, side: DoubleSide,
    polygonOffset: true, polygonOffsetFactor: -2,
  });
  const plate = new MeshStandardMaterial({ color: 0xffffff, map: createPlateTexture(livery) ?? null, roughness: 0.38, metalness: 0.08, side: DoubleSide });
  const panelWidth = Math.min(type === "bus" ? 2.6 : type === "truck" ? 2.2 : 1.12, 0.32 * l);
  const panelHeight = type === "bus" || type === "truck" ? 0.32 : 0.24;
  for (const s of [-1, 1]) {
    part(group, new BoxGeometry(0.024, 0.07, 0.58 * l), stripe, s * (w / 2 + 0.01), marks.panelY - 0.17, 0.1, false).name = "traffic-livery-stripe";
    const p = part(group, new PlaneGeometry(panelWidth, panelHeight), panel, s * (w / 2 + 0.035), marks.panelY, 0.2, false);
    p.name = "traffic-livery-panel";
    p.rotation.y = s > 0 ? Math.PI / 2 : -Math.PI / 2;
  }
  const plateMesh = part(group, new PlaneGeometry(Math.min(0.52, 0.42 * w), 0.13), plate, 0, marks.plateY, l / 2 + 0.052, false);
  plateMesh.name = "traffic-livery-plate";
}

export function restyleTrafficModel(root: Object3D, _type: TrafficType, livery: TrafficLivery): void {
  root.traverse((o) => {
    const mesh = o as Mesh;
    if (!mesh.isMesh) return;
    const list = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
    const next = list.map((old) => {
      if (!(old as MeshStandardMaterial).isMeshStandardMaterial) return old;
      const s = old as MeshStandardMaterial;
      const m = new MeshPhysicalMaterial({
        name: s.name, map: s.map, normalMap: s.normalMap, roughnessMap: s.roughnessMap, metalnessMap: s.metalnessMap,
        aoMap: s.aoMap, aoMapIntensity: s.aoMapIntensity, alphaMap: s.alphaMap, transparent: s.transparent, opacity: s.opacity,
        side: s.side, depthWrite: s.depthWrite,
      });
      m.normalScale.copy(s.normalScale);
      const test = `${mesh.name} ${s.name}`;
      if (/glass|window|windshield|translucent/i.test(test)) {
        m.color.setHex(0x1d3844);
        Object.assign(m, { roughness: 0.12, metalness: 0.04, transparent: true, opacity: 0.78, clearcoat: 0.88, clearcoatRoughness: 0.08, envMapIntensity: 0.95 });
      } else if (/stop|brake|tail|lightred/i.test(test)) {
        m.color.setHex(0xb11920);
        m.emissive.setHex(0x430307);
        Object.assign(m, { roughness: 0.2, metalness: 0.02, emissiveIntensity: 0.34 });
      } else if (/headlight|lamp|lightyellow|lightorange/i.test(test)) {
        m.color.setHex(0xf4e7bd);
        m.emissive.setHex(0x33270f);
        Object.assign(m, { roughness: 0.18, metalness: 0.02, emissiveIntensity: 0.18 });
      } else if (/wheel|tier|tire|tyre|rubber|asphalt/i.test(test)) applyTrueBlackFinish(m, "rubber");
      else if (/chrome|metalgrey|rim/i.test(test)) {
        m.color.setHex(0xaab4b7);
        Object.assign(m, { roughness: 0.24, metalness: 0.82, envMapIntensity: 0.92 });
      } else if (/bottom|void|plasticblack|blackmatt|color_a25|color_b0|color_000|color_002/i.test(test)) applyTrueBlackFinish(m, "trim");
      else {
        m.color.setHex(/solar_body|dust_body|plasticwhite|color_a10|frontcolor/i.test(test) ? livery.paint : livery.accent);
        Object.assign(m, { roughness: 0.27, metalness: 0.16, clearcoat: 0.82, clearcoatRoughness: 0.13, envMapIntensity: 0.84 });
      }
      s.dispose();
      return m;
    });
    mesh.material = Array.isArray(mesh.material) ? next : next[0];
  });
}

export function createProceduralWheel(radius: number, width: number): Group {
  const wheel = new Group();
  wheel.name = "traffic-shell-wheel";
  wheel.userData.wheelRadius = radius;
  const tyre = part(wheel, new CylinderGeometry(radius, radius, width, 20).rotateZ(Math.PI / 2), applyTrueBlackFinish(new MeshStandardMaterial(), "rubber"), 0, 0, 0);
  tyre.name = "traffic-shell-tyre";
  const rim = new MeshStandardMaterial({ color: 0x69767a, roughness: 0.28, metalness: 0.82 });
  const hub = new MeshStandardMaterial({ color: 0x283236, roughness: 0.36, metalness: 0.66 });
  for (const s of [-1, 1]) {
    part(wheel, new CylinderGeometry(0.56 * radius, 0.56 * radius, 0.018, 18).rotateZ(Math.PI / 2), rim, s * (width / 2 + 0.01), 0, 0);
    part(wheel, new CylinderGeometry(0.16 * radius, 0.16 * radius, 0.028, 14).rotateZ(Math.PI / 2), hub, s * (width / 2 + 0.024), 0, 0);
  }
  return wheel;
}

export const trafficShellDimensions: Readonly<Record<TrafficType, { wheelRadius: number; lowerHeight: number; cabinHeight: number; cabinLength: number; cabinZ: number; extraRearAxle: boolean }>> = Object.freeze({
  sedan: { wheelRadius: 0.34, lowerHeight: 0.46, cabinHeight: 0.66, cabinLength: 2.12, cabinZ: -0.16, extraRearAxle: false },
  suv: { wheelRadius: 0.39, lowerHeight: 0.62, cabinHeight: 0.9, cabinLength: 2.62, cabinZ: -0.04, extraRearAxle: false },
  van: { wheelRadius: 0.4, lowerHeight: 0.64, cabinHeight: 1.36, cabinLength: 3.32, cabinZ: -0.02, extraRearAxle: false },
  bus: { wheelRadius: 0.46, lowerHeight: 0.74, cabinHeight: 2.16, cabinLength: 8.95, cabinZ: 0, extraRearAxle: true },
  truck: { wheelRadius: 0.48, lowerHeight: 0.76, cabinHeight: 1.38, cabinLength: 2.16, cabinZ: -2.14, extraRearAxle: true },
});

export const trafficLodDimensions: Readonly<Record<TrafficType, { lowerHeight: number; cabinHeight: number; cabinLength: number; cabinZ: number }>> = Object.freeze({
  sedan: { lowerHeight: 0.54, cabinHeight: 0.6, cabinLength: 2.15, cabinZ: -0.08 },
  suv: { lowerHeight: 0.68, cabinHeight: 0.78, cabinLength: 2.55, cabinZ: -0.02 },
  van: { lowerHeight: 0.7, cabinHeight: 1.28, cabinLength: 3.35, cabinZ: 0 },
  bus: { lowerHeight: 0.78, cabinHeight: 2.08, cabinLength: 8.9, cabinZ: 0 },
  truck: { lowerHeight: 0.78, cabinHeight: 1.42, cabinLength: 2.25, cabinZ: -2.1 },
});

export function createProceduralTrafficShell(type: TrafficType, livery: TrafficLivery): { group: Group; wheels: Group[] } {
  const dim = trafficShellDimensions[type];
  const { width: w, length: l } = trafficTypes[type];
  const truck = type === "truck";
  const group = new Group();
  group.name = `traffic-racer-${type}-shell`;
  const paint = new MeshPhysicalMaterial({ color: livery.paint, roughness: 0.28, metalness: 0.16, clearcoat: 0.76, clearcoatRoughness: 0.15, envMapIntensity: 0.7 });
  const trim = applyTrueBlackFinish(new MeshStandardMaterial(), "trim");
  const glass = new MeshPhysicalMaterial({ color: 0x253d48, roughness: 0.12, metalness: 0, clearcoat: 0.74, clearcoatRoughness: 0.1, envMapIntensity: 0.7, side: DoubleSide });
  const chrome = new MeshStandardMaterial({ color: 0xaeb8ba, roughness: 0.26, metalness: 0.84 });
  const head = new MeshStandardMaterial({ color: 0xe8dfbd, roughness: 0.18, metalness: 0.06, emissive: 0x302813, emissiveIntensity: 0.16 });
  const tail = new MeshStandardMaterial({ color: 0xa71616, roughness: 0.2, metalness: 0.02, emissive: 0x350303, emissiveIntensity: 0.38 });
  const r = dim.wheelRadius;
  const d = r + dim.lowerHeight / 2 - 0.05;
  const b = (truck ? 0.88 : 0.9) * l;
  const off = truck ? 0.08 * l : 0;
  part(group, new BoxGeometry(0.9 * w, dim.lowerHeight, b), paint, 0, d, off);
  part(group, new BoxGeometry(0.92 * w, 0.12, 0.96 * b), trim, 0, r + 0.14, off);
  const cabinY = d + dim.lowerHeight / 2 + dim.cabinHeight / 2;
  if (truck) {
    part(group, new BoxGeometry(0.92 * w, 2.12, 0.56 * l), paint, 0, 1.82, 0.22 * l);
    part(group, new BoxGeometry(0.82 * w, dim.cabinHeight, dim.cabinLength), paint, 0, cabinY, dim.cabinZ);
  } else part(group, new BoxGeometry(0.84 * w, dim.cabinHeight, dim.cabinLength), paint, 0, cabinY, dim.cabinZ);
  const m = type === "bus" ? 0.76 : Math.min(0.62, 0.54 * dim.cabinHeight);
  const wy = d + dim.lowerHeight / 2 + dim.cabinHeight * (truck ? 0.58 : 0.56);
  const wl = dim.cabinLength * (truck ? 0.74 : 0.82);
  for (const s of [-1, 1]) {
    const side = part(group, new PlaneGeometry(wl, m), glass, s * 0.452 * w, wy, dim.cabinZ, false);
    side.rotation.y = s > 0 ? Math.PI / 2 : -Math.PI / 2;
  }
  const screen = part(group, new PlaneGeometry(0.62 * w, 0.8 * m), glass, 0, wy, truck ? dim.cabinZ - dim.cabinLength / 2 - 0.012 : -0.455 * l - 0.012, false);
  screen.rotation.y = Math.PI;
  for (const s of [-1, 1]) {
    part(group, new BoxGeometry(0.18 * w, 0.16, 0.035), head, s * 0.28 * w, r + 0.28, -0.455 * l - 0.028);
    part(group, new BoxGeometry(0.17 * w, 0.15, 0.035), tail, s * 0.29 * w, r + 0.31, 0.455 * l + 0.028).name = "traffic-shell-brake-light";
  }
  part(group, new BoxGeometry(0.72 * w, 0.08, 0.045), chrome, 0, r + 0.16, -0.455 * l - 0.04);
  const t = Math.min(0.34, 0.2 * w);
  const axles = [-0.32 * l, 0.32 * l, ...(dim.extraRearAxle ? [0.17 * l] : [])];
  const wheels: Group[] = [];
  for (const z of axles) {
    for (const s of [-1, 1]) {
      const wheel = createProceduralWheel(r, t);
      wheel.position.set(s * (w / 2 - 0.08 * t), r, z);
      group.add(wheel);
      wheels.push(wheel);
    }
  }
  return { group, wheels };
}

export function createTrafficDistanceLod(type: TrafficType, livery: TrafficLivery): Group {
  const dim = trafficLodDimensions[type];
  const { width: w, length: l } = trafficTypes[type];
  const group = new Group();
  group.name = `traffic-racer-${type}-distance-lod`;
  const paint = new MeshPhysicalMaterial({ color: livery.paint, roughness: 0.3, metalness: 0.12, clearcoat: 0.62, clearcoatRoughness: 0.18, envMapIntensity: 0.62 });
  const cabin = applyTrueBlackFinish(new MeshPhysicalMaterial(), "trim");
  part(group, new BoxGeometry(0.9 * w, dim.lowerHeight, 0.9 * l), paint, 0, 0.32 + dim.lowerHeight / 2, 0, false);
  part(group, new BoxGeometry(0.78 * w, dim.cabinHeight, dim.cabinLength), cabin, 0, 0.32 + dim.lowerHeight + dim.cabinHeight / 2, dim.cabinZ, false);
  return group;
}

export interface TrafficVehicleVisual {
  group: Group;
  detailGroup: Object3D;
  lowDetailGroup: Group;
  shadowMeshes: Mesh[];
  wheels: Object3D[];
}

export function withDistanceLod<V extends { group: Object3D; wheels: Object3D[] }>(visual: V, type: TrafficType, livery: TrafficLivery): Omit<V, "group"> & TrafficVehicleVisual {
  const outer = new Group();
  const lowDetailGroup = createTrafficDistanceLod(type, livery);
  lowDetailGroup.visible = false;
  outer.add(visual.group, lowDetailGroup);
  const shadowMeshes: Mesh[] = [];
  visual.group.traverse((o) => {
    if ((o as Mesh).isMesh) shadowMeshes.push(o as Mesh);
  });
  return { ...visual, group: outer, detailGroup: visual.group, lowDetailGroup, shadowMeshes };
}
