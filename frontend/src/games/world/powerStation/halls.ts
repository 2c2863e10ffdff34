// The three route structures of the power station the flight passes through
// or beside: the monumental brick halls, the broken-roof machine hall and the
// warehouse canyon wall.
import { CylinderGeometry, Group, LOD, Mesh, MeshStandardMaterial, Object3D, SphereGeometry, TorusGeometry } from "three";
import type { Collider } from "../collision";
import {
  addHallWindow,
  addPipeRun,
  addSolidBlock,
  addSphereChainColliders,
  addStrut,
  addWeatherStreaks,
  structureFrameAt,
  structureGroup,
  type PowerStationPalette,
  type StructureFrame,
} from "./kit";

/** Derived sizes of a monumental hall. */
export function monumentalHallSizes(W: number, H: number, L: number) {
  const plinth = Math.max(15, 0.15 * H);
  const windowBand = Math.min(46, 0.42 * H);
  const upper = plinth + windowBand + 4;
  const bays = Math.max(7, Math.round(L / 38));
  const bay = L / bays;
  return {
    plinth,
    windowBand,
    upper,
    bays,
    bay,
    breachBays: { left: Math.floor(0.34 * bays), right: Math.floor(0.68 * bays) },
    roofHoles: [1, bays - 3, Math.floor(bays / 2)],
    sidePortal: { offset: 0.29 * W, width: Math.max(36, 0.18 * W), height: Math.max(34, 0.38 * H) },
    centralPortal: { width: Math.max(52, 0.32 * W), height: Math.max(68, 0.8 * H) },
    trussRise: Math.min(16, 0.08 * W),
  };
}

/** Whether an intact window of bay k on side e would be broken. */
export const hallWindowBroken = (e: number, k: number): boolean => (e > 0 ? k % 4 === 1 : k % 4 === 2);

function frameBars(
  group: Object3D,
  frame: StructureFrame,
  colliders: Collider[],
  palette: PowerStationPalette,
  name: string,
  x: number,
  y: number,
  z: number,
  height: number,
  width: number,
  alongX: boolean,
): void {
  for (let j = -1; j <= 1; j += 1) {
    const off = j * 0.3 * width;
    if (alongX) addSolidBlock(group, frame.origin, frame.heading, colliders, `${name}-${j + 1}`, palette.steel, x + off, y, z, 0.9, height, 1.6, false);
    else addSolidBlock(group, frame.origin, frame.heading, colliders, `${name}-${j + 1}`, palette.steel, x, y, z + off, 1.6, height, 0.9, false);
  }
}

/** A monumental brick hall with piers, breach bays, three-portal facades, a holed roof and a near-field interior. */
export function buildMonumentalHall(scene: Object3D, colliders: Collider[], palette: PowerStationPalette, p: number, name: string, W: number, H: number, L: number, d: number): Group {
  const frame = structureFrameAt(p, d);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  const s = monumentalHallSizes(W, H, L);
  const n = s.bays;
  const b = s.bay;
  const block = (part: string, material: MeshStandardMaterial, x: number, y: number, z: number, w: number, h: number, dd: number, collide = true) =>
    addSolidBlock(group, origin, heading, colliders, `${name}-${part}`, material, x, y, z, w, h, dd, collide);

  // Side walls.
  for (const e of [-1, 1]) {
    const wx = e * (W / 2 - 3.5);
    const outer = e * (W / 2 + 0.4);
    for (let k = 0; k <= n; k += 1) block(`side-pier-${e}-${k}`, k % 3 === 0 ? palette.darkBrick : palette.brick, wx, 0, -L / 2 + k * b, 9.5, H, 4.2);
    const breach = e < 0 ? s.breachBays.left : s.breachBays.right;
    for (let k = 0; k < n; k += 1) {
      const z = -L / 2 + (k + 0.5) * b;
      const f = Math.max(12, b - 5);
      const isBreach = k === breach;
      block(`side-plinth-${e}-${k}`, palette.darkBrick, wx, 0, z, 7, isBreach ? 5 : s.plinth, f);
      block(`side-upper-${e}-${k}`, palette.brick, wx, s.upper, z, 7, Math.max(5, H - s.upper), f);
      block(`belt-course-${e}-${k}`, palette.darkConcrete, outer, s.upper - 2.2, z, 1.5, 2.2, f, false);
      if (H - s.upper > 30) {
        const ch = Math.min(18, H - s.upper - 14);
        block(`clerestory-${e}-${k}`, palette.window, wx, s.upper + 10, z, 1.2, ch, 0.68 * f, false);
        for (let j = 0; j < 3; j += 1) block(`clerestory-frame-${e}-${k}-${j}`, palette.steel, outer, s.upper + 10, z + (j - 1) * 0.22 * f, 1.2, ch, 0.7, false);
      }
      if (isBreach) {
        for (const [j, sign] of [-1, 1].entries()) block(`breach-frame-${e}-${k}-${j}`, palette.rust, wx, 5, z + sign * 0.43 * f, 2.3, s.upper - 5, 1.8, false);
      } else {
        addHallWindow(group, origin, heading, colliders, palette, `${name}-window-${e}-${k}`, outer, s.plinth, z, s.windowBand, f, hallWindowBroken(e, k));
      }
    }
  }

  // End facades with three portals.
  const portals = [
    { x: -s.sidePortal.offset, width: s.sidePortal.width, height: s.sidePortal.height, central: false },
    { x: 0, width: s.centralPortal.width, height: s.centralPortal.height, central: true },
    { x: s.sidePortal.offset, width: s.sidePortal.width, height: s.sidePortal.height, central: false },
  ];
  for (const e of [-1, 1]) {
    const fz = e * (L / 2 - 3.5);
    const faceZ = e * (L / 2 + 0.4);
    const solidStretch = (part: string, left: number, right: number, i: number) => {
      const w = right - left;
      if (w <= 1) return;
      const cx = (left + right) / 2;
      block(part, i % 2 === 0 ? palette.brick : palette.darkBrick, cx, 0, fz, w, H, 7);
      if (w >= 15) {
        const ww = Math.max(8, 0.58 * w);
        const wh = Math.min(44, 0.38 * H);
        const wy = Math.max(22, 0.31 * H);
        block(`${part}-window`, palette.window, cx, wy, faceZ, ww, wh, 1.2);
        for (let k = -2; k <= 2; k += 1) block(`${part}-window-frame-v-${k}`, palette.steel, cx + k * 0.19 * ww, wy, faceZ + e * 0.7, 0.75, wh, 1.5, false);
        for (let j = 1; j <= 2; j += 1) block(`${part}-window-frame-h-${j}`, palette.steel, cx, wy + (j * wh) / 3, faceZ + e * 0.7, ww, 0.9, 1.5, false);
      }
    };
    let cursor = -W / 2;
    portals.forEach((portal, i) => {
      const left = portal.x - portal.width / 2;
      solidStretch(`facade-${e}-solid-${i}`, cursor, left, i);
      block(`facade-${e}-lintel-${i}`, i % 2 === 0 ? palette.brick : palette.darkBrick, portal.x, portal.height, fz, portal.width, H - portal.height, 7);
      const lh = Math.min(34, H - portal.height - 12);
      if (lh > 8) {
        block(`facade-${e}-lintel-window-${i}`, portal.central ? palette.brokenGlass : palette.window, portal.x, portal.height + 6, faceZ, 0.72 * portal.width, lh, 1.2, false);
        frameBars(group, frame, colliders, palette, `${name}-facade-${e}-lintel-window-frame-${i}`, portal.x, portal.height + 6, faceZ + e * 0.7, lh, 0.72 * portal.width, true);
      }
      for (const [j, sign] of [-1, 1].entries()) block(`portal-frame-${e}-${i}-${j}`, palette.rust, portal.x + sign * (portal.width / 2 - 1.2), 0, faceZ, 2.4, portal.height, 2.1, false);
      block(`portal-frame-top-${e}-${i}`, palette.rust, portal.x, portal.height - 2.4, faceZ, portal.width, 2.4, 2.1, false);
      cursor = portal.x + portal.width / 2;
    });
    solidStretch(`facade-${e}-solid-end`, cursor, W / 2, portals.length);
  }

  // Roof with three open bays and trusses.
  const holes = new Set(s.roofHoles);
  for (let k = 0; k < n; k += 1) if (!holes.has(k)) block(`roof-${k}`, palette.roof, 0, H, -L / 2 + (k + 0.5) * b, W - 7, 1.5, b - 2);
  for (let k = 0; k <= n; k += 1) {
    const z = -L / 2 + k * b;
    for (const sx of [-1, 1]) addStrut(group, palette.steel, { x: sx * (W / 2 - 5), y: H, z }, { x: 0, y: H + s.trussRise, z }, 1.6, 1.6);
  }

  // Interior columns and the gantry rail.
  for (let k = 1; k <= n; k += 2)
    for (const e of [-1, 1]) block(`interior-column-${e}-${k}`, palette.steel, e * (W / 2 - 14), 0, -L / 2 + k * b, 3.2, Math.min(74, 0.68 * H), 3.2);
  block("gantry-rail", palette.rust, 0, Math.min(72, 0.67 * H), 0, W - 24, 4.2, 6);

  addHallInteriorDetail(group, frame, colliders, palette, name, p, W, H, L);
  addWeatherStreaks(group, palette, name, W, H, L, Math.round(p * 10000));
  scene.add(group);
  return group;
}

/** Machines, catwalks, service pipes and lamps inside a hall, drawn only near the hall. */
export function addHallInteriorDetail(hall: Group, frame: StructureFrame, colliders: Collider[], palette: PowerStationPalette, name: string, p: number, W: number, H: number, L: number): Group {
  const { origin, heading } = frame;
  const detail = new Group();
  detail.name = `${name}-near-field-interior-detail`;
  const rows = Math.max(3, Math.min(5, Math.round(L / 68)));
  const spacing = L / (rows + 1);
  const lineX = Math.min(0.31 * W, W / 2 - 24);
  for (let r = 0; r < rows; r += 1) {
    const z = -L / 2 + (r + 1) * spacing;
    for (const e of [-1, 1]) {
      const x = e * lineX;
      addSolidBlock(detail, origin, heading, colliders, `${name}-machine-plinth-${e}-${r}`, palette.darkConcrete, x, 0, z, 20, 2.2, 24);
      const body = r % 2 === 0 ? palette.steel : palette.rust;
      addPipeRun(detail, body, { x, y: 8.5, z: z - 9.5 }, { x, y: 8.5, z: z + 9.5 }, 4.8, 20);
      addSphereChainColliders(origin, heading, colliders, `${name}-turbine-${e}-${r}`, { x, y: 8.5, z: z - 9.5 }, { x, y: 8.5, z: z + 9.5 }, 5.2);
      const ring = new Mesh(new TorusGeometry(5, 0.42, 8, 28), palette.rust);
      ring.position.set(x, 8.5, z);
      detail.add(ring);
      addSolidBlock(detail, origin, heading, colliders, `${name}-console-${e}-${r}`, palette.warningPaint, x - e * 12.5, 0, z, 3.6, 4.6, 5.4, false);
    }
  }
  const walkY = Math.min(39, 0.48 * H);
  for (const e of [-1, 1]) {
    const x = e * (W / 2 - 12);
    addSolidBlock(detail, origin, heading, colliders, `${name}-catwalk-${e}`, palette.steel, x, walkY, 0, 8, 1.2, L - 18, false);
    const posts = 2 * rows + 1;
    for (let j = 0; j < posts; j += 1)
      addSolidBlock(detail, origin, heading, colliders, `${name}-catwalk-post-${e}-${j}`, palette.steel, x - e * 3.8, walkY + 1.2, -(L - 18) / 2 + ((j + 0.5) * (L - 18)) / posts, 0.3, 1.1, 0.3, false);
    for (let t = 0; t < 3; t += 1) {
      const px = e * (W / 2 - 5.5 - 2.1 * t);
      addPipeRun(detail, t === 1 ? palette.rust : palette.steel, { x: px, y: 13 + 5.5 * t, z: -L / 2 + 6 }, { x: px, y: 13 + 5.5 * t, z: L / 2 - 6 }, 0.72 + 0.12 * t, 12);
    }
  }
  const bulb = new MeshStandardMaterial({ color: 0xd7c78e, emissive: 0xb38a35, emissiveIntensity: 1.8, roughness: 0.42 });
  for (let r = 0; r < rows; r += 1) {
    const z = -L / 2 + (r + 1) * spacing;
    const cable = new Mesh(new CylinderGeometry(0.08, 0.08, 8, 6), palette.steel);
    cable.position.set(0, H - 8, z);
    const shade = new Mesh(new CylinderGeometry(0.5, 1.6, 1.2, 16, 1, true), palette.steel);
    shade.position.set(0, H - 12.6, z);
    const lamp = new Mesh(new SphereGeometry(0.6, 12, 8), bulb);
    lamp.position.set(0, H - 13.2, z);
    detail.add(cable, shade, lamp);
  }
  detail.traverse((o) => {
    o.castShadow = false;
  });
  const lod = new LOD();
  lod.name = `${name}-interior-detail-lod`;
  lod.addLevel(detail, 0, 0.24);
  lod.addLevel(new Group(), 720, 0.24);
  hall.add(lod);
  hall.userData.interiorDetailTier = "hero-close-range";
  hall.userData.interiorDetailSeed = Math.round(p * 100000);
  return detail;
}

/** The machine hall with a free opening between two wings under a heavy roof span. */
export function buildBrokenRoofMachineHall(scene: Object3D, colliders: Collider[], palette: PowerStationPalette): Group {
  const name = "factory-broken-roof-machine-hall";
  const p = 0.87;
  const frame = structureFrameAt(p, 0);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  const W = 288;
  const H = 204;
  const L = 220;
  const c = 104;
  const clear = 160;
  const wing = (W - c) / 2;
  const block = (part: string, material: MeshStandardMaterial, x: number, y: number, z: number, w: number, h: number, dd: number, collide = true) =>
    addSolidBlock(group, origin, heading, colliders, `${name}-${part}`, material, x, y, z, w, h, dd, collide);

  for (const e of [-1, 1]) block(`side-${e}`, e > 0 ? palette.brick : palette.darkBrick, e * (c / 2 + wing / 2), 0, 0, wing, H, L);
  block("roof-span", palette.roof, 0, clear, 0, c, H - clear, L);

  const step = L / 7;
  for (let k = -3; k <= 3; k += 1) {
    const z = k * step;
    for (const e of [-1, 1]) {
      const wx = e * (c / 2 + wing / 2);
      if (k !== -1 && k !== 2) block(`roof-panel-${e}-${k}`, palette.roof, wx, H, z, 87, 1.4, step - 3);
      for (const sx of [-1, 1]) addStrut(group, palette.steel, { x: wx + sx * 40, y: H, z }, { x: wx, y: H + 18, z }, 1.4, 1.4);
      const face = e * (W / 2 + 0.6);
      block(`pilaster-${e}-${k}`, palette.rust, face, 0, z, 2.2, 0.84 * H, 2.6, false);
      block(`outer-window-${e}-${k}`, palette.window, face + e * 0.4, 0.32 * H, z + step / 2, 0.5, 0.24 * H, Math.max(8, L / 11), false);
      block(`opening-column-${e}-${k}`, palette.steel, e * 53.6, 0, z, 3.2, 122, 3.2);
      block(`inner-window-${e}-${k}`, k === -3 || k === 0 || k === 3 ? palette.brokenGlass : palette.window, e * (c / 2 + 0.3), 48, z + step / 2, 1.1, 34, Math.max(12, L / 11), false);
      block(`catwalk-${e}-${k}`, palette.rust, e * 49.4, 55, z, 5.2, 1.4, Math.max(18, L / 8));
    }
  }

  for (const e of [-1, 1]) {
    const wx = e * (c / 2 + wing / 2);
    const fz = -L / 2 - 0.6;
    const ww = 0.66 * wing;
    const wh = Math.max(10, 0.13 * H);
    block(`front-window-${e}`, palette.window, wx, 0.52 * H, fz, ww, wh, 0.6, false);
    for (let k = -2; k <= 2; k += 1) block(`front-window-frame-${e}-${k}`, palette.steel, wx + k * 0.19 * ww, 0.52 * H, fz - 0.6, 0.75, wh, 1.2, false);
    const corner = e * (W / 2 - 5);
    const edge = e * 56;
    addPipeRun(group, palette.rust, { x: corner, y: 9, z: fz - 2 }, { x: edge, y: Math.min(150, 0.72 * H), z: fz - 2 }, 1.05);
    addPipeRun(group, palette.steel, { x: corner, y: Math.min(150, 0.72 * H), z: fz - 4 }, { x: edge, y: 9, z: fz - 4 }, 0.82);
  }

  const beamStep = Math.max(34, L / 6);
  for (let z = -0.32 * L, j = 0; z <= 0.32 * L + 1e-6; z += beamStep, j += 1)
    block(`ceiling-beam-${j}`, palette.steel, 0, clear - Math.max(3.5, 0.08 * (H - clear)), z, c, 2.2, 2.2, false);
  for (const e of [-1, 1]) block(`crane-rail-${e}`, palette.rust, e * 44, 121, 0, 3.6, 4.2, L - 18);
  block("crane-bridge", palette.steel, 0, 124, 18, 89, 5.2, 5.2);

  for (const e of [-1, 1]) block(`portal-post-${e}`, palette.rust, e * 53.4, 0, -L / 2 - 1.8, 2.8, clear, 3.2);
  block("portal-beam", palette.rust, 0, 157.8, -L / 2 - 1.8, 109.6, 3.4, 3.2);
  addWeatherStreaks(group, palette, name, W, H, L, Math.round(p * 12000));
  scene.add(group);
  return group;
}

/** The warehouse wall on the route's right with its pipes, frames and catwalks. */
export function buildWarehouseCanyon(scene: Object3D, colliders: Collider[], palette: PowerStationPalette): Group {
  const name = "factory-warehouse-canyon";
  const frame = structureFrameAt(0.52, 0);
  const { origin, heading } = frame;
  const group = structureGroup(name, frame);
  const side = 1;
  const hallX = 90;
  addSolidBlock(group, origin, heading, colliders, `factory-canyon-hall-${side}`, palette.brick, hallX, 0, 0, 112, 112, 224);
  for (let k = -3; k <= 3; k += 1)
    addSolidBlock(group, origin, heading, colliders, `factory-canyon-window-${side}-${k}`, palette.window, 33.4, 35, 30 * k, 1.2, 31, 18, false);
  for (let t = 0; t < 3; t += 1)
    addPipeRun(group, t === 1 ? palette.rust : palette.steel, { x: 42 + 6 * t, y: 63 + 4 * t, z: -103.04 }, { x: 42 + 6 * t, y: 63 + 4 * t, z: 103.04 }, 1.4 + 0.25 * t);
  for (let z = -89.6; z <= 86.4 + 1e-6; z += 44) {
    const tag = z.toFixed(1);
    addSolidBlock(group, origin, heading, colliders, `factory-canyon-pipe-frame-right-${tag}`, palette.steel, 35.6, 0, z, 3.2, 94, 3.2);
    addSolidBlock(group, origin, heading, colliders, `factory-canyon-catwalk-1-${tag}`, palette.rust, 31.3, 51, z, 5.4, 1.4, 26);
  }
  // Streaks hang on the built hall only, centred on it.
  const streaks = new Group();
  streaks.name = `${name}-weathering`;
  streaks.position.x = hallX;
  group.add(streaks);
  addWeatherStreaks(streaks, palette, name, 112, 112, 224, 5201);
  scene.add(group);
  return group;
}
