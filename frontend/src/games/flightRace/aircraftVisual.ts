// The aircraft the flight race shows: each visual works on a clone of the
// cached model, turned nose to −Z and scaled to its length, with spinning
// rotors and propellers (blades inside a larger mesh spin in the vertex
// shader), engine plumes and the crash smoke with sparks.
import {
  AdditiveBlending,
  Box3,
  BufferAttribute,
  Color,
  ConeGeometry,
  DoubleSide,
  Float32BufferAttribute,
  Group,
  Matrix3,
  Matrix4,
  Mesh,
  MeshStandardMaterial,
  OctahedronGeometry,
  Points,
  PointsMaterial,
  BufferGeometry,
  Quaternion,
  ShaderMaterial,
  SphereGeometry,
  SRGBColorSpace,
  Vector3,
  type Material,
  type Object3D,
} from "three";
import { cloneAircraftModel, loadAircraftModel, valleyHash, type AircraftId } from "../world/index";
import { disposeObjectTree, markDisposed } from "../three/dispose";
import { aircraftCatalogue } from "./aircraft";

export type Propulsion = "propeller" | "rotor" | "turbofan" | "afterburner";
type Axis = "x" | "y" | "z";

export interface AircraftModelSpec {
  url: string;
  targetLength: number;
  rotationY: number;
  propulsion: Propulsion;
  propeller?: {
    nodeName?: string;
    nodeNames?: string[];
    axis?: Axis;
    pivotMode?: "node-origin" | "bounds-center";
    speed: number;
    embeddedParts?: { sourceNodeName: string; selectionAxis: Axis; minCoordinate: number; maxCoordinate: number; shaftNodeName: string; shaftAxis: Axis };
    embeddedOriginal?: { sourceNodeName: string; minZ: number; maxZ: number };
  };
}

const folder = (name: string) => `/valley-flight/aircraft/${name}/model.gltf`;

export const aircraftModelSpecs: Readonly<Record<AircraftId, AircraftModelSpec>> = {
  twinProp: {
    url: folder("high-wing-trainer"),
    targetLength: 14,
    rotationY: -Math.PI / 2,
    propulsion: "propeller",
    propeller: {
      nodeName: "Cube.001_0",
      axis: "x",
      pivotMode: "node-origin",
      speed: 24,
      embeddedParts: { sourceNodeName: "Plane_2", selectionAxis: "x", minCoordinate: -1, maxCoordinate: -0.88, shaftNodeName: "Cube.001_0", shaftAxis: "x" },
    },
  },
  helicopter: { url: folder("utility-helicopter"), targetLength: 13.6, rotationY: (-121.4 * Math.PI) / 180, propulsion: "rotor" },
  jetliner: { url: folder("wide-body-airliner"), targetLength: 20.6, rotationY: -Math.PI / 2, propulsion: "turbofan" },
  fighter: { url: folder("swing-wing-fighter"), targetLength: 16.4, rotationY: Math.PI, propulsion: "afterburner" },
  seaplane: {
    url: folder("float-trainer"),
    targetLength: 13.8,
    rotationY: -Math.PI / 2,
    propulsion: "propeller",
    propeller: {
      speed: 27,
      embeddedParts: { sourceNodeName: "Object_32", selectionAxis: "x", minCoordinate: -0.7, maxCoordinate: -0.675, shaftNodeName: "Object_2", shaftAxis: "x" },
    },
  },
};

export const aiFighterModelSpec: AircraftModelSpec = {
  url: folder("piston-escort-fighter"),
  targetLength: 16.4,
  rotationY: Math.PI,
  propulsion: "propeller",
  propeller: { speed: 47, embeddedOriginal: { sourceNodeName: "defaultMaterial", minZ: 0.73, maxZ: 0.76 } },
};

export const defaultAircraftColour = "#81989a";

export interface RotorPivot {
  group: Object3D;
  axis: Vector3;
  speed: number;
  anchorPosition: Vector3;
}

export interface AircraftVisual {
  group: Group;
  rotors: RotorPivot[];
  embeddedOriginalPropellers: { angle: { value: number }; speed: number }[];
  enginePlumes: Group[];
  smoke: Group;
  ready: Promise<void>;
}

const groupScale = (type: AircraftId): number => (type === "jetliner" ? 0.82 : type === "helicopter" ? 0.9 : 0.94);

/** The spec a visual uses: the propeller fighter for a fighter in any colour but the default (an AI racer). */
export function modelSpecFor(type: AircraftId, colour = defaultAircraftColour): AircraftModelSpec {
  return type === "fighter" && colour.toLowerCase() !== defaultAircraftColour ? aiFighterModelSpec : aircraftModelSpecs[type];
}

export async function preloadAircraftModel(type: AircraftId): Promise<void> {
  await loadAircraftModel(aircraftModelSpecs[type].url);
}

const sanitise = (name: string) => name.replace(/\s/g, "_").replace(/[[\].:/]/g, "");

function findNode(root: Object3D, name: string): Object3D | undefined {
  return root.getObjectByName(name) ?? root.getObjectByName(sanitise(name));
}

const unitAxis = (axis: Axis): Vector3 => new Vector3(axis === "x" ? 1 : 0, axis === "y" ? 1 : 0, axis === "z" ? 1 : 0);

type PbrMaterial = MeshStandardMaterial;
const isPbr = (m: Material): m is PbrMaterial => (m as MeshStandardMaterial).isMeshStandardMaterial === true;
const materialsOf = (mesh: Mesh): Material[] => (Array.isArray(mesh.material) ? mesh.material : [mesh.material]);

/** A spinning pivot around named nodes, or null when they cannot be found or have different parents. */
export function createRotorPivot(
  model: Object3D,
  names: readonly string[],
  axis: Axis,
  speed: number,
  pivotMode: "node-origin" | "bounds-center" | "local-shaft-center",
  localShaftCenter?: Vector3,
): RotorPivot | null {
  const nodes = names.map((n) => findNode(model, n));
  if (nodes.length === 0 || nodes.some((n) => !n)) return null;
  const found = nodes as Object3D[];
  const parent = found[0]!.parent;
  if (!parent || found.some((n) => n.parent !== parent)) return null;
  if (pivotMode === "node-origin" && found.length === 1) {
    const node = found[0]!;
    Object.assign(node.userData, { originalAircraftShaft: true, directOriginalRotor: true, pivotMode, shaftAxis: axis });
    return { group: node, axis: unitAxis(axis), speed, anchorPosition: node.position.clone() };
  }
  model.updateMatrixWorld(true);
  const box = new Box3();
  for (const n of found) box.union(new Box3().setFromObject(n));
  if (box.isEmpty()) return null;
  const first = found[0]!;
  const turned = unitAxis(axis).applyQuaternion(first.quaternion).normalize();
  const inverseParent = new Matrix4().copy(parent.matrixWorld).invert();
  const point = localShaftCenter
    ? localShaftCenter.clone().applyMatrix4(first.matrixWorld).applyMatrix4(inverseParent)
    : box.getCenter(new Vector3()).applyMatrix4(inverseParent);
  const pivot = new Group();
  pivot.name = `${names.join("-")}-centered-rotor-pivot`;
  pivot.position.copy(point);
  Object.assign(pivot.userData, { originalAircraftShaft: true, pivotMode, shaftAxis: axis });
  if (localShaftCenter) pivot.userData.localShaftCenter = localShaftCenter.toArray();
  parent.add(pivot);
  pivot.updateMatrixWorld(true);
  for (const n of found) pivot.attach(n);
  return { group: pivot, axis: turned, speed, anchorPosition: pivot.position.clone() };
}

export const propellerProgramKey = "embedded-original-aircraft-propeller-v2";

/** Masks the blades inside a mesh and spins them in the vertex shader; null when nothing can spin. */
export function embedOriginalPropeller(
  model: Object3D,
  sourceName: string,
  selectionAxis: Axis,
  min: number,
  max: number,
  speed: number,
  shaftName?: string,
  shaftAxis: Axis = "z",
): { angle: { value: number }; speed: number } | null {
  const mesh = findNode(model, sourceName) as Mesh | undefined;
  if (!mesh?.isMesh || !mesh.geometry.index || !mesh.geometry.getAttribute("position")) return null;
  const shaft = shaftName ? findNode(model, shaftName) : undefined;
  if (shaftName && !shaft) return null;
  const geometry = mesh.geometry.clone();
  geometry.userData = { ...geometry.userData, valleyFlightSharedAsset: false };
  const position = geometry.getAttribute("position");
  const index = geometry.index!;
  const component = selectionAxis === "x" ? 0 : selectionAxis === "y" ? 1 : 2;
  const mask = new Float32Array(position.count);
  const box = new Box3();
  const v = new Vector3();
  let triangles = 0;
  const inside = (i: number) => {
    const c = position.getComponent(i, component);
    return c >= min && c <= max;
  };
  for (let t = 0; t + 2 < index.count; t += 3) {
    const a = index.getX(t);
    const b = index.getX(t + 1);
    const c = index.getX(t + 2);
    if (!(inside(a) && inside(b) && inside(c))) continue;
    triangles += 1;
    for (const i of [a, b, c]) {
      mask[i] = 1;
      box.expandByPoint(v.fromBufferAttribute(position, i));
    }
  }
  if (triangles === 0) {
    geometry.dispose();
    return null;
  }
  geometry.setAttribute("aircraftPropellerMask", new BufferAttribute(mask, 1));
  mesh.geometry = geometry;
  model.updateMatrixWorld(true);
  const toLocal = new Matrix4().copy(mesh.matrixWorld).invert();
  let centre: Vector3;
  let axis: Vector3;
  if (shaft) {
    centre = shaft.getWorldPosition(new Vector3()).applyMatrix4(toLocal);
    const worldAxis = unitAxis(shaftAxis).transformDirection(shaft.matrixWorld);
    axis = worldAxis.applyMatrix3(new Matrix3().setFromMatrix4(toLocal)).normalize();
  } else {
    centre = box.getCenter(new Vector3());
    axis = unitAxis(shaftAxis);
  }
  const angle = { value: 0 };
  for (const material of materialsOf(mesh)) {
    const previous = material.onBeforeCompile;
    material.onBeforeCompile = (shader, renderer) => {
      previous.call(material, shader, renderer);
      shader.uniforms.aircraftPropellerAngle = angle;
      shader.uniforms.aircraftPropellerCenter = { value: centre };
      shader.uniforms.aircraftPropellerAxis = { value: axis };
      shader.vertexShader = shader.vertexShader
        .replace(
          "#include <common>",
          `#include <common>
attribute float aircraftPropellerMask;
uniform float aircraftPropellerAngle;
uniform vec3 aircraftPropellerCenter;
uniform vec3 aircraftPropellerAxis;
vec3 rotateOriginalAircraftPropeller(vec3 v, vec3 k, float a) {
  k = normalize(k);
  float c = cos(a);
  float s = sin(a);
  return v * c + cross(k, v) * s + k * dot(k, v) * (1.0 - c);
}`,
        )
        .replace(
          "#include <beginnormal_vertex>",
          `#include <beginnormal_vertex>
objectNormal = mix(objectNormal, rotateOriginalAircraftPropeller(objectNormal, aircraftPropellerAxis, aircraftPropellerAngle), aircraftPropellerMask);`,
        )
        .replace(
          "#include <begin_vertex>",
          `#include <begin_vertex>
transformed = mix(transformed, aircraftPropellerCenter + rotateOriginalAircraftPropeller(transformed - aircraftPropellerCenter, aircraftPropellerAxis, aircraftPropellerAngle), aircraftPropellerMask);`,
        );
    };
    material.customProgramCacheKey = () => propellerProgramKey;
    material.needsUpdate = true;
  }
  mesh.userData.embeddedOriginalPropeller = true;
  mesh.userData.embeddedOriginalPropellerTriangles = triangles;
  return { angle, speed };
}

const plumeVertex = `
uniform float uLength;
varying float vAxial;
varying vec3 vLocal;
void main() {
  vAxial = clamp(position.y / max(uLength, 0.001) + 0.5, 0.0, 1.0);
  vLocal = position;
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;

const plumeFragment = `
uniform vec3 uColor;
uniform float uOpacity;
uniform float uTime;
varying float vAxial;
varying vec3 vLocal;
void main() {
  float a = vAxial;
  float flicker = clamp(0.78 + 0.12 * sin(48.0 * a - 8.0 * uTime + 9.0 * vLocal.x) + 0.1 * sin(83.0 * a + 13.0 * uTime + 7.0 * vLocal.z), 0.38, 1.0);
  float alpha = uOpacity * smoothstep(0.0, 0.08, a) * (1.0 - smoothstep(0.28, 1.0, a)) * flicker;
  gl_FragColor = vec4(mix(vec3(1.0), uColor, smoothstep(0.02, 0.34, a)), alpha);
}`;

function plumeMaterial(colour: string, opacity: number, length: number, phase: number): ShaderMaterial {
  return new ShaderMaterial({
    uniforms: { uColor: { value: new Color(colour) }, uOpacity: { value: opacity }, uTime: { value: phase }, uLength: { value: length } },
    vertexShader: plumeVertex,
    fragmentShader: plumeFragment,
    transparent: true,
    blending: AdditiveBlending,
    side: DoubleSide,
    depthWrite: false,
    toneMapped: false,
  });
}

export interface PlumeOptions {
  position: Vector3;
  radius: number;
  length: number;
  outer: string;
  core: string;
  phase: number;
}

export function createEnginePlume(o: PlumeOptions): Group {
  const group = new Group();
  group.name = "dynamic-volumetric-engine-plume";
  group.position.copy(o.position);
  Object.assign(group.userData, { phase: o.phase, elapsed: 0, baseLength: o.length, anchorPosition: o.position.clone() });
  // A cone's tip is at +Y; turned by +90° about X the tip points to +Z (aft), base at the nozzle.
  const cone = (name: string, radius: number, length: number, radial: number, height: number, material: ShaderMaterial, zOffset: number) => {
    const mesh = new Mesh(new ConeGeometry(radius, length, radial, height, true), material);
    mesh.name = name;
    mesh.rotation.x = Math.PI / 2;
    mesh.position.z = length / 2 + zOffset;
    mesh.frustumCulled = false;
    group.add(mesh);
  };
  cone("engine-plume-outer-flame", o.radius, o.length, 28, 5, plumeMaterial(o.outer, 0.32, o.length, o.phase), 0);
  const core = plumeMaterial(o.core, 0.54, o.length * 0.64, o.phase);
  cone("engine-plume-hot-core", o.radius * 0.46, o.length * 0.64, 24, 4, core, 0.04);
  for (let i = 0; i < 3; i += 1) {
    const material = core.clone();
    material.uniforms.uOpacity!.value = 0.2 - 0.035 * i;
    const diamond = new Mesh(new OctahedronGeometry(o.radius * (0.28 - 0.045 * i), 1), material);
    diamond.name = `engine-plume-shock-diamond-${i}`;
    diamond.scale.z = 1.65;
    diamond.position.z = o.length * (0.26 + 0.18 * i);
    diamond.frustumCulled = false;
    group.add(diamond);
  }
  return group;
}

export function createCrashSmoke(): Group {
  const group = new Group();
  group.name = "crash-smoke";
  group.visible = false;
  const base = new MeshStandardMaterial({ color: 0x232a2b, roughness: 1, transparent: true, opacity: 0.72 });
  for (let i = 0; i < 7; i += 1) {
    const sphere = new Mesh(new SphereGeometry(0.75 + 0.12 * i, 18, 12), base.clone());
    sphere.name = `crash-smoke-${i}`;
    sphere.position.set(0.8 * Math.sin(2.1 * i), 0.6 + 0.55 * i, 3.8 + 1.4 * i);
    group.add(sphere);
  }
  base.dispose();
  const points: number[] = [];
  for (let i = 0; i < 28; i += 1) {
    const angle = (2 * Math.PI * i) / 28;
    const r = 0.8 + 2.4 * valleyHash(7 * i + 2);
    points.push(Math.cos(angle) * r, (valleyHash(7 * i + 3) - 0.15) * 3.2, 1.5 + Math.sin(angle) * r);
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new Float32BufferAttribute(points, 3));
  const sparks = new Points(
    geometry,
    new PointsMaterial({ color: 0xffb24b, size: 0.34, transparent: true, opacity: 0.9, blending: AdditiveBlending, depthWrite: false }),
  );
  sparks.name = "crash-sparks";
  group.add(sparks);
  return group;
}

/** The livery failure text: the PBR material count and their distinct types. */
export function missingLiveryMessage(materials: readonly Material[]): string {
  const pbr = materials.filter(isPbr);
  const types = [...new Set(materials.map((m) => m.type))];
  return `飞机原始涂装贴图缺失（PBR 材质 ${pbr.length}，材质类型 ${types.length ? types.join("/") : "无"}）`;
}

function attachPropulsion(visual: AircraftVisual, type: AircraftId, spec: AircraftModelSpec, model: Object3D, box: Box3): void {
  const group = visual.group;
  if (spec.propulsion === "rotor") {
    const main = createRotorPivot(model, ["Cylinder15-FACES"], "y", 17, "local-shaft-center", new Vector3(0, 0, -0.291));
    if (main) visual.rotors.push(main);
    const tail = createRotorPivot(model, ["Cylinder36-FACES"], "x", 34, "node-origin");
    if (tail) visual.rotors.push(tail);
  } else if (spec.propulsion === "propeller" && spec.propeller) {
    const p = spec.propeller;
    if (p.embeddedOriginal) {
      const e = p.embeddedOriginal;
      const spun = embedOriginalPropeller(model, e.sourceNodeName, "z", e.minZ, e.maxZ, p.speed);
      if (spun) visual.embeddedOriginalPropellers.push(spun);
      return;
    }
    if (p.embeddedParts) {
      const e = p.embeddedParts;
      const spun = embedOriginalPropeller(model, e.sourceNodeName, e.selectionAxis, e.minCoordinate, e.maxCoordinate, p.speed, e.shaftNodeName, e.shaftAxis);
      if (spun) visual.embeddedOriginalPropellers.push(spun);
    }
    const names = p.nodeNames ?? (p.nodeName ? [p.nodeName] : []);
    if (names.length) {
      const pivot = createRotorPivot(model, names, p.axis ?? "x", p.speed, p.pivotMode ?? "bounds-center");
      if (pivot) visual.rotors.push(pivot);
    }
  } else if (spec.propulsion === "turbofan") {
    for (const [x, phase] of [
      [3.58, 1.2],
      [-3.58, 3.7],
    ] as const) {
      const plume = createEnginePlume({ position: new Vector3(x, -2.02, -1.72), radius: 0.42, length: 3.4, outer: "#4aa8ff", core: "#d9f5ff", phase });
      group.add(plume);
      visual.enginePlumes.push(plume);
    }
  } else if (spec.propulsion === "afterburner" && type === "fighter") {
    const plume = createEnginePlume({ position: new Vector3(0, -0.74, box.max.z - 0.6), radius: 0.54, length: 6.8, outer: "#ff6a22", core: "#9fe9ff", phase: 0.4 });
    group.add(plume);
    visual.enginePlumes.push(plume);
  }
}

/** An aircraft's visual at once; its model is attached when it arrives. */
export function buildAircraft(type: AircraftId, colour = defaultAircraftColour): AircraftVisual {
  const group = new Group();
  group.name = `${type}-aircraft`;
  group.rotation.order = "YXZ";
  group.scale.setScalar(groupScale(type));
  group.userData.aircraftType = type;
  group.userData.speed = aircraftCatalogue[type].speed;
  const smoke = createCrashSmoke();
  group.add(smoke);
  const spec = modelSpecFor(type, colour);
  const visual: AircraftVisual = { group, rotors: [], embeddedOriginalPropellers: [], enginePlumes: [], smoke, ready: Promise.resolve() };
  visual.ready = loadAircraftModel(spec.url)
    .then((scene) => {
      if (group.userData.disposed) return;
      const clone = cloneAircraftModel(scene);
      clone.name = `licensed-${type}-aircraft`;
      clone.rotation.y = spec.rotationY;
      clone.updateMatrixWorld(true);
      const first = new Box3().setFromObject(clone);
      const depth = first.max.z - first.min.z;
      clone.scale.setScalar(spec.targetLength / Math.max(0.001, depth));
      clone.updateMatrixWorld(true);
      const centre = new Box3().setFromObject(clone).getCenter(new Vector3());
      clone.position.sub(centre);
      clone.updateMatrixWorld(true);
      const box = new Box3().setFromObject(clone);
      const materials: Material[] = [];
      clone.traverse((o) => {
        if ((o as Mesh).isMesh) materials.push(...materialsOf(o as Mesh));
      });
      let textured = 0;
      for (const m of materials) {
        if (!isPbr(m) || !m.map) continue;
        m.map.colorSpace = SRGBColorSpace;
        m.map.flipY = false;
        m.map.needsUpdate = true;
        m.userData.originalAircraftLivery = true;
        textured += 1;
      }
      if (textured === 0) throw new Error(missingLiveryMessage(materials));
      clone.traverse((o) => {
        if ((o as Mesh).isMesh) {
          o.castShadow = true;
          o.receiveShadow = true;
        }
      });
      group.add(clone);
      attachPropulsion(visual, type, spec, clone, box);
      Object.assign(group.userData, {
        assetSource: spec.url,
        forwardAxis: "-z",
        propulsion: spec.propulsion,
        texturedMaterialCount: textured,
        originalLiveryReady: true,
        assetReady: true,
      });
    })
    .catch((error: unknown) => {
      Object.assign(group.userData, {
        assetSource: "load-failed",
        originalLiveryReady: false,
        assetLoadError: error instanceof Error ? error.message : String(error),
        assetReady: false,
      });
    });
  return visual;
}

const spin = new Quaternion();

export function animateAircraft(visual: AircraftVisual, dt: number, crashed: boolean, t: number): void {
  for (const rotor of visual.rotors) {
    rotor.group.position.copy(rotor.anchorPosition);
    rotor.group.quaternion.multiply(spin.setFromAxisAngle(rotor.axis, -dt * rotor.speed));
  }
  for (const p of visual.embeddedOriginalPropellers) p.angle.value -= dt * p.speed;
  for (const plume of visual.enginePlumes) {
    const data = plume.userData as { phase: number; elapsed: number; anchorPosition: Vector3 };
    plume.position.copy(data.anchorPosition);
    data.elapsed += dt;
    plume.visible = !crashed;
    const e = data.elapsed;
    const p = data.phase;
    plume.scale.set(0.96 + 0.035 * Math.sin(27 * e + p), 0.96 + 0.035 * Math.cos(29 * e + p), 0.94 + 0.055 * Math.sin(31 * e + p) + 0.025 * Math.sin(53 * e + 0.7 * p));
    plume.children.forEach((child, i) => {
      const material = (child as Mesh).material as ShaderMaterial;
      if (material.uniforms?.uTime) material.uniforms.uTime.value = e + p + 0.19 * i;
    });
  }
  visual.smoke.visible = crashed;
  if (crashed) {
    for (const child of visual.smoke.children) {
      if (child.name === "crash-sparks") {
        child.rotation.z -= 3.8 * dt;
        child.scale.setScalar(0.8 + 0.12 * Math.sin(7 * t));
      } else {
        const i = Number(child.name.slice("crash-smoke-".length));
        child.scale.setScalar(0.8 + 0.14 * Math.sin(4 * t + i));
        child.position.x = 0.9 * Math.sin(2.4 * t + 1.7 * i);
      }
    }
  }
}

export function disposeAircraft(visual: AircraftVisual): void {
  markDisposed(visual.group);
  disposeObjectTree(visual.group);
}
