// Collision world of the flight race. Analytic and data-driven, never the
// rendered meshes: the ground, the sea surface, a ceiling above the ground,
// the square boundary, the natural cave, the landmarks and passages, and a
// flat list of static collider volumes added by the scenery builders.
import { aircraftCollisionSpheres, localSpheresOf, poseAxesInto, type AircraftId, type FlightPose, type PoseAxes } from "./aircraftBodies";
import { onElevationReplaced } from "./elevation";
import { naturalCaveFrame, routeHeadingAt, routePointAt, type Landmark } from "./flightLine";
import { clamp, packedCellKey } from "./scalar";
import { terrainHeightAt } from "./terrain";
import { flightWorldSizeMeters, type FlightTerrainId } from "./terrains";

export type ColliderShape = "sphere" | "cylinder" | "box";

/** A static obstacle volume. Cylinders and boxes stand on their base (`y` is the bottom). */
export interface Collider {
  id: string;
  shape: ColliderShape;
  x: number;
  y: number;
  z: number;
  radius?: number;
  height?: number;
  heading?: number;
  /** Along the local lateral axis (cos h, sin h). */
  halfWidth?: number;
  /** Along the heading, the local axis (−sin h, cos h). */
  halfLength?: number;
}

export type CrashKind = "terrain" | "water" | "ceiling" | "boundary" | "tunnel" | "obstacle";

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

/** Height above the ground at which the ceiling begins. */
export const flightCeilingMeters = 345;
/** |x| or |z| (plus the radius) beyond which the boundary is hit. */
export const flightBoundaryMeters = flightWorldSizeMeters / 2 - 35;

export function colliderHit(c: Point3, r: number, k: Collider): boolean {
  if (k.shape === "sphere") {
    return Math.hypot(c.x - k.x, c.y - k.y, c.z - k.z) <= (k.radius ?? 1) + r;
  }
  const height = k.height ?? 1;
  if (c.y + r < k.y || c.y - r > k.y + height) return false;
  const dx = c.x - k.x;
  const dz = c.z - k.z;
  if (k.shape === "cylinder") return Math.hypot(dx, dz) <= (k.radius ?? 1) + r;
  const h = k.heading ?? 0;
  const ch = Math.cos(h);
  const sh = Math.sin(h);
  const u = ch * dx + sh * dz;
  const v = -sh * dx + ch * dz;
  return Math.abs(u) <= (k.halfWidth ?? 1) + r && Math.abs(v) <= (k.halfLength ?? 1) + r;
}

/** Whether a point lies in the rock of the natural cave (the free passage and everything outside excluded). */
export function isInsideCaveWall(p: Point3, terrain: FlightTerrainId = "alpine"): boolean {
  if (terrain === "factory") return false;
  const frame = caveFrameOf(terrain);
  const dx = p.x - frame.center.x;
  const dz = p.z - frame.center.z;
  const sh = frame.sin;
  const ch = frame.cos;
  const along = dx * sh - dz * ch;
  if (Math.abs(along) > frame.length / 2 + 18) return false;
  const across = Math.abs(dx * ch + dz * sh);
  const d = p.y - frame.floorY;
  const f = across / Math.max(1, frame.halfWidth - 4);
  const vault = frame.sideHeight + Math.sqrt(Math.max(0, 1 - f * f)) * (frame.innerHeight - frame.sideHeight);
  if (across < frame.halfWidth - 4 && d > 5 && d < vault - 4) return false;
  return across < frame.halfWidth + 16 && d < frame.innerHeight + 18;
}

// The cave frame depends only on the terrain and the (fixed) elevation data;
// the wall test runs for every sphere of every sub-step, so it is kept.
const caveFrames = new Map<FlightTerrainId, ReturnType<typeof naturalCaveFrame> & { sin: number; cos: number }>();
function caveFrameOf(terrain: FlightTerrainId) {
  let frame = caveFrames.get(terrain);
  if (!frame) {
    const cave = naturalCaveFrame(terrain);
    frame = { ...cave, sin: Math.sin(cave.heading), cos: Math.cos(cave.heading) };
    caveFrames.set(terrain, frame);
  }
  return frame;
}

onElevationReplaced(() => caveFrames.clear());

const columnShape = {
  rockSpire: { k: 0.9, a: 0.9, t: 0.48, q: 0.78 },
  seaStack: { k: 1.04, a: 0.9, t: 0.66, q: 0.42 },
  erodedButte: { k: 1.3, a: 1.18, t: 0.82, q: 0.04 },
} as const;

interface LandmarkFrame {
  heading: number;
  sin: number;
  cos: number;
  /** Horizontal limits of the landmark's volume, sphere radius excluded: along and across its heading (passages), or radial. */
  along: number;
  across: number;
  radial: number;
}

// Frames of the last landmark list classified (the race passes one list per frame and racer).
let framedList: readonly Landmark[] | null = null;
let framedCopy: Landmark[] = [];
let framed: LandmarkFrame[] = [];

function landmarkFramesOf(landmarks: readonly Landmark[]): LandmarkFrame[] {
  if (framedList !== landmarks || framedCopy.length !== landmarks.length || framedCopy.some((lm, i) => lm !== landmarks[i] || framed[i]!.heading !== lm.heading)) {
    framedList = landmarks;
    framedCopy = [...landmarks];
    framed = landmarks.map(landmarkFrame);
  }
  return framed;
}

function landmarkFrame(lm: Landmark): LandmarkFrame {
  let along = 0;
  let across = 0;
  let radial = 0;
  if (lm.kind === "naturalArch") {
    along = lm.length / 2 + 12;
    across = (lm.openingWidth ?? 32) + 16;
  } else if (lm.kind === "cliffGap") {
    along = lm.length / 2 + 5;
    across = lm.radius;
  } else if (lm.kind === "rockSpire" || lm.kind === "seaStack" || lm.kind === "erodedButte") {
    const shape = columnShape[lm.kind];
    radial = lm.radius * shape.k * Math.max(1, shape.a) * 1.12 * 1.1 + 4;
  } else radial = lm.radius + 4;
  return { heading: lm.heading, sin: Math.sin(lm.heading), cos: Math.cos(lm.heading), along, across, radial };
}

function landmarkHit(c: Point3, r: number, lm: Landmark, frame: LandmarkFrame): boolean {
  const dx = c.x - lm.x;
  const dz = c.z - lm.z;
  // A quick horizontal bound first: most landmarks are far from any sphere.
  const far =
    frame.radial > 0 ? (frame.radial + r + 1e-6) ** 2 : (frame.along + r + 1e-6) ** 2 + (frame.across + r + 1e-6) ** 2;
  if (dx * dx + dz * dz > far) return false;
  const sh = frame.sin;
  const ch = frame.cos;
  const d = c.y - lm.y;
  if (lm.kind === "naturalArch" || lm.kind === "cliffGap") {
    const along = dx * sh - dz * ch;
    const across = Math.abs(dx * ch + dz * sh);
    if (Math.abs(along) > lm.length / 2 + (lm.kind === "naturalArch" ? 12 : 5) + r) return false;
    if (lm.kind === "cliffGap") {
      if (across + r < (lm.openingWidth ?? 28) - 4 && d - r > 5) return false;
      return across < lm.radius + r && d - r < lm.height;
    }
    const w = lm.openingWidth ?? 32;
    const H = lm.openingHeight ?? 80;
    const s = 0.46 * H;
    const a = w - 4 - r;
    const lower = d - r > 5 && d + r <= s - 2 && across < a;
    const vaultX = across / Math.max(1, a);
    const vaultY = (d - s) / Math.max(1, H - s - 4 - r);
    const vault = d - r > s - 2 && vaultX * vaultX + vaultY * vaultY < 1;
    if (lower || vault) return false;
    return across < w + 16 + r && d - r < H + 17;
  }
  if (lm.kind === "rockSpire" || lm.kind === "seaStack" || lm.kind === "erodedButte") {
    const shape = columnShape[lm.kind];
    const u = ch * dx + sh * dz;
    const v = -sh * dx + ch * dz;
    const s = d + 2.5;
    const R = lm.radius * shape.k;
    const cap = R * shape.q;
    if (!(s + r > -2 && s - r < lm.height + cap + 4)) return false;
    const e = clamp(s / lm.height, 0, 1);
    const eSmooth = e * e * (3 - 2 * e);
    const capFactor = s <= lm.height || cap <= 0 ? 1 : clamp(1 - (s - lm.height) / cap, 0, 1) ** 0.82;
    const scale = (1 + Math.max(0, 1 - e / 0.16) * 0.12) * (1 + (shape.t - 1) * eSmooth) * capFactor * 1.1;
    const A = R * scale + 4 + r;
    const B = R * shape.a * scale + 4 + r;
    return (u / A) ** 2 + (v / B) ** 2 < 1;
  }
  return Math.hypot(dx, dz) < lm.radius + 4 + r && c.y + r > lm.y - 2 && c.y - r < lm.y + lm.height + 5;
}

/** What a sphere touches, the first kind in a fixed order, or null when it is clear. */
export function classifyAircraftCollision(
  c: Point3,
  r: number,
  terrain: FlightTerrainId,
  landmarks: readonly Landmark[],
  colliders: readonly Collider[],
): CrashKind | null {
  return classifyWith(c, r, terrain, landmarks, landmarks.length ? landmarkFramesOf(landmarks) : [], colliders);
}

function classifyWith(
  c: Point3,
  r: number,
  terrain: FlightTerrainId,
  landmarks: readonly Landmark[],
  frames: readonly LandmarkFrame[],
  colliders: readonly Collider[],
): CrashKind | null {
  const g = terrainHeightAt(c.x, c.z, terrain);
  const floor = terrain === "coastal" ? 0 : -20;
  if (c.y - r <= Math.max(floor, g) + 5.5) return terrain === "coastal" && g < 0 ? "water" : "terrain";
  if (c.y + r - g > flightCeilingMeters) return "ceiling";
  if (Math.abs(c.x) + r > flightBoundaryMeters || Math.abs(c.z) + r > flightBoundaryMeters) return "boundary";
  if (isInsideCaveWall(c, terrain)) return "tunnel";
  for (let i = 0; i < colliders.length; i += 1) if (colliderHit(c, r, colliders[i]!)) return "obstacle";
  for (let i = 0; i < landmarks.length; i += 1) if (landmarkHit(c, r, landmarks[i]!, frames[i]!)) return "obstacle";
  return null;
}

export type PoseInput = Pick<FlightPose, "x" | "y" | "z"> & Partial<Pick<FlightPose, "heading" | "pitch" | "bank">>;

const fullPose = (p: PoseInput): FlightPose => ({ x: p.x, y: p.y, z: p.z, heading: p.heading ?? 0, pitch: p.pitch ?? 0, bank: p.bank ?? 0 });

/** Sub-steps of a sweep: one per 1.35 m of movement, 1 to 6. */
export function sweepStepCount(a: Point3, b: Point3): number {
  return clamp(Math.ceil(Math.hypot(b.x - a.x, b.y - a.y, b.z - a.z) / 1.35), 1, 6);
}

/**
 * The swept test of one simulation step: the aircraft's spheres at evenly
 * spaced poses from the previous pose to the current one (angles
 * interpolated without wrapping, so callers pass continuous angles).
 * `previousKnownClear` skips the previous pose, which the caller has
 * already tested clear against the same world and lists.
 */
export function sweepAircraftCollision(
  pose: PoseInput,
  terrain: FlightTerrainId,
  landmarks: readonly Landmark[],
  aircraftId: AircraftId | null | undefined,
  previousPose?: PoseInput | null,
  colliders: readonly Collider[] = [],
  previousKnownClear = false,
): CrashKind | null {
  if (!aircraftId) return classifyAircraftCollision(pose, 0, terrain, landmarks, colliders);
  const current = fullPose(pose);
  const previous = previousPose ? fullPose(previousPose) : current;
  const steps = sweepStepCount(previous, current);
  const spheres = localSpheresOf(aircraftId);
  const centre: Point3 = { x: 0, y: 0, z: 0 };
  // Only the landmarks within reach of the swept body can be hit; the rest
  // would be tested and passed for every sphere.
  let reach = 0;
  for (const s of spheres) reach = Math.max(reach, Math.hypot(s.x, s.y, s.z) + s.radius);
  const midX = (previous.x + current.x) / 2;
  const midZ = (previous.z + current.z) / 2;
  // (a margin of 2 m covers the sphere radius on both axes of a passage's bound)
  const sweepReach = reach + 2 + Math.hypot(current.x - previous.x, current.z - previous.z) / 2;
  const allFrames = landmarks.length ? landmarkFramesOf(landmarks) : [];
  // The lists live until the sweep returns: one set for every sweep.
  const near = nearScratch;
  const nearFrames = nearFramesScratch;
  near.length = 0;
  nearFrames.length = 0;
  for (let i = 0; i < landmarks.length; i += 1) {
    const lm = landmarks[i]!;
    const f = allFrames[i]!;
    const extent = f.radial > 0 ? f.radial : Math.hypot(f.along, f.across);
    if (Math.hypot(lm.x - midX, lm.z - midZ) <= extent + sweepReach + 1e-6) {
      near.push(lm);
      nearFrames.push(f);
    }
  }
  // Likewise only the colliders whose bounds meet the swept body's box: a
  // scanned cave brings thousands of cells into the nearby grid cells.
  const swept = colliders.length > 16 ? collidersWithinSweep(colliders, previous, current, reach, sweptScratch) : colliders;
  // A caller that has already found the previous pose clear (with the same
  // lists) may skip it: classification is deterministic.
  // Each sub-step's pose in plain numbers and its axes in one reused set:
  // the race sweeps every aircraft every tick.
  for (let k = previousKnownClear && previousPose ? 1 : 0; k <= steps; k += 1) {
    const t = k / steps;
    const x = previous.x + (current.x - previous.x) * t;
    const y = previous.y + (current.y - previous.y) * t;
    const z = previous.z + (current.z - previous.z) * t;
    const heading = previous.heading + (current.heading - previous.heading) * t;
    const pitch = previous.pitch + (current.pitch - previous.pitch) * t;
    const bank = previous.bank + (current.bank - previous.bank) * t;
    const { right, up, forward } = poseAxesInto(heading, pitch, bank, sweepAxes);
    for (let i = 0; i < spheres.length; i += 1) {
      const s = spheres[i]!;
      centre.x = x + right[0] * s.x + up[0] * s.y - forward[0] * s.z;
      centre.y = y + right[1] * s.x + up[1] * s.y - forward[1] * s.z;
      centre.z = z + right[2] * s.x + up[2] * s.y - forward[2] * s.z;
      const kind = classifyWith(centre, s.radius, terrain, near, nearFrames, swept);
      if (kind) return kind;
    }
  }
  return null;
}

const sweepAxes: PoseAxes = { forward: [0, 0, 0], right: [0, 0, 0], up: [0, 0, 0] };
const nearScratch: Landmark[] = [];
const nearFramesScratch: LandmarkFrame[] = [];
const sweptScratch: Collider[] = [];

/** The colliders that can touch any sphere within `reach` of the segment from a to b (list order kept), into `out`. */
function collidersWithinSweep(colliders: readonly Collider[], a: Point3, b: Point3, reach: number, out: Collider[]): readonly Collider[] {
  const x0 = Math.min(a.x, b.x) - reach;
  const x1 = Math.max(a.x, b.x) + reach;
  const y0 = Math.min(a.y, b.y) - reach;
  const y1 = Math.max(a.y, b.y) + reach;
  const z0 = Math.min(a.z, b.z) - reach;
  const z1 = Math.max(a.z, b.z) + reach;
  out.length = 0;
  for (let i = 0; i < colliders.length; i += 1) {
    const k = colliders[i]!;
    const e = k.shape === "box" ? Math.hypot(k.halfWidth ?? 1, k.halfLength ?? 1) : (k.radius ?? 1);
    const bottom = k.shape === "sphere" ? k.y - e : k.y;
    const top = k.shape === "sphere" ? k.y + e : k.y + (k.height ?? 1);
    if (k.x + e >= x0 && k.x - e <= x1 && k.z + e >= z0 && k.z - e <= z1 && top >= y0 && bottom <= y1) out.push(k);
  }
  return out;
}

export interface RouteClearanceHit {
  progress: number;
  collision: CrashKind;
  colliderId?: string;
}

/** Sweeps an aircraft along the flight line (no landmarks) and lists every sample that hits something. */
export function scanRouteClearance(
  terrain: FlightTerrainId,
  colliders: readonly Collider[],
  aircraftId: AircraftId = "jetliner",
  samples = 360,
): RouteClearanceHit[] {
  const hits: RouteClearanceHit[] = [];
  let previous: FlightPose | null = null;
  for (let i = 0; i < samples; i += 1) {
    const progress = i / samples;
    const pose: FlightPose = { ...routePointAt(progress, terrain), heading: routeHeadingAt(progress, terrain), pitch: 0, bank: 0 };
    const collision = sweepAircraftCollision(pose, terrain, [], aircraftId, previous ?? pose, colliders);
    if (collision) {
      const hit: RouteClearanceHit = { progress, collision };
      const id = firstTouchedCollider(pose, aircraftId, colliders);
      if (id !== undefined) hit.colliderId = id;
      hits.push(hit);
    }
    previous = pose;
  }
  return hits;
}

function firstTouchedCollider(pose: FlightPose, aircraftId: AircraftId, colliders: readonly Collider[]): string | undefined {
  for (const sphere of aircraftCollisionSpheres(pose, aircraftId)) {
    for (const collider of colliders) if (colliderHit(sphere, sphere.radius, collider)) return collider.id;
  }
  return undefined;
}

/**
 * The camera eye pulled toward the focus until the way is clear: it stops two
 * probe steps before the first blocked probe, keeps at least 14 % of its
 * distance and never sinks below `clearance` above the ground.
 */
export function pullCameraClear(
  focus: Point3,
  desired: Point3,
  terrain: FlightTerrainId,
  clearance = 6,
  colliders: readonly Collider[] = [],
  landmarks: readonly Landmark[] = [],
): Point3 {
  const probeRadius = Math.max(2.5, 0.45 * clearance);
  const along = (t: number): Point3 => ({
    x: focus.x + (desired.x - focus.x) * t,
    y: focus.y + (desired.y - focus.y) * t,
    z: focus.z + (desired.z - focus.z) * t,
  });
  let keep = 1;
  for (let s = 2; s <= 18; s += 1) {
    const p = along(s / 18);
    const blocked =
      p.y <= terrainHeightAt(p.x, p.z, terrain) + clearance ||
      colliders.some((k) => colliderHit(p, probeRadius, k)) ||
      classifyAircraftCollision(p, probeRadius, terrain, landmarks, []) === "obstacle";
    if (blocked) {
      keep = Math.max(0.14, s / 18 - 2 / 18);
      break;
    }
  }
  const eye = along(keep);
  eye.y = Math.max(eye.y, terrainHeightAt(eye.x, eye.z, terrain) + clearance);
  return eye;
}

interface ColliderGrid {
  length: number;
  /** Collider indices (ascending) per cell, keyed by `gridCellKey`. */
  cells: Map<number, number[]>;
  /** Per collider, the query that last took it (dedupes without a set). */
  seen: Uint32Array;
  query: number;
}

const colliderGridCell = 120;
const colliderGrids = new WeakMap<readonly Collider[], ColliderGrid>();

// Cells keyed by one number (no text made for each lookup: the race asks
// every frame for each aircraft and the camera). Cells beyond ±2^20 of
// them (over 125,000 km out) share one key that no collider is filed under.
const gridSpan = 1 << 20;
const outOfGrid = -1;
const gridCellKey = (ix: number, iz: number): number => packedCellKey(ix, iz, gridSpan);

/** The indices found by one query, reused from query to query. */
let foundScratch = new Int32Array(256);

function colliderGridOf(colliders: readonly Collider[]): ColliderGrid {
  const cached = colliderGrids.get(colliders);
  if (cached && cached.length === colliders.length) return cached;
  const cells = new Map<number, number[]>();
  colliders.forEach((k, index) => {
    const reach = k.shape === "box" ? Math.hypot(k.halfWidth ?? 1, k.halfLength ?? 1) : (k.radius ?? 1);
    const ix0 = Math.floor((k.x - reach) / colliderGridCell);
    const ix1 = Math.floor((k.x + reach) / colliderGridCell);
    const iz0 = Math.floor((k.z - reach) / colliderGridCell);
    const iz1 = Math.floor((k.z + reach) / colliderGridCell);
    for (let ix = ix0; ix <= ix1; ix += 1) {
      for (let iz = iz0; iz <= iz1; iz += 1) {
        const key = gridCellKey(ix, iz);
        if (key === outOfGrid) continue;
        const list = cells.get(key);
        if (list) list.push(index);
        else cells.set(key, [index]);
      }
    }
  });
  const grid = { length: colliders.length, cells, seen: new Uint32Array(colliders.length), query: 0 };
  colliderGrids.set(colliders, grid);
  return grid;
}

/** The colliders that may touch the segment from a to b (in list order, no duplicates). */
export function collidersNearSegment(colliders: readonly Collider[], a: { x: number; z: number }, b: { x: number; z: number }): Collider[] {
  if (colliders.length === 0) return [];
  const grid = colliderGridOf(colliders);
  const margin = 25;
  const ix0 = Math.floor((Math.min(a.x, b.x) - margin) / colliderGridCell);
  const ix1 = Math.floor((Math.max(a.x, b.x) + margin) / colliderGridCell);
  const iz0 = Math.floor((Math.min(a.z, b.z) - margin) / colliderGridCell);
  const iz1 = Math.floor((Math.max(a.z, b.z) + margin) / colliderGridCell);
  // One cell: its list is already in list order without duplicates.
  if (ix0 === ix1 && iz0 === iz1) {
    const list = grid.cells.get(gridCellKey(ix0, iz0));
    const out: Collider[] = [];
    if (list) for (let i = 0; i < list.length; i += 1) out.push(colliders[list[i]!]!);
    return out;
  }
  grid.query = (grid.query + 1) >>> 0;
  if (grid.query === 0) {
    grid.seen.fill(0);
    grid.query = 1;
  }
  let count = 0;
  for (let ix = ix0; ix <= ix1; ix += 1) {
    for (let iz = iz0; iz <= iz1; iz += 1) {
      const list = grid.cells.get(gridCellKey(ix, iz));
      if (!list) continue;
      for (let i = 0; i < list.length; i += 1) {
        const index = list[i]!;
        if (grid.seen[index] === grid.query) continue;
        grid.seen[index] = grid.query;
        if (count === foundScratch.length) {
          const larger = new Int32Array(2 * count);
          larger.set(foundScratch);
          foundScratch = larger;
        }
        foundScratch[count] = index;
        count += 1;
      }
    }
  }
  const found = foundScratch.subarray(0, count).sort();
  const out: Collider[] = [];
  for (let i = 0; i < count; i += 1) out.push(colliders[found[i]!]!);
  return out;
}
