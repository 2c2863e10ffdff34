// The valley world's rock formations and fir forest in the browser: the
// procedural cave and arch with their patched rock material, and a forest
// patch drawn through the impostor stage (colour and shadow pass) with the
// generated atlas, seen from the side and from above.
import { Color, DirectionalLight, Fog, HemisphereLight, PCFShadowMap, PerspectiveCamera, Scene, SRGBColorSpace, Vector3, WebGLRenderer, type InstancedMesh } from "three";
import { loadTilingTexture } from "../../../src/games/three/assets";
import { disposeObjectTree } from "../../../src/games/three/dispose";
import { loadValleyFlightElevation, terrainLandmarks, type Collider } from "../../../src/games/world";
import { buildFirForest } from "../../../src/games/world/firForest";
import { buildLandmarkVisual, buildProceduralCave } from "../../../src/games/world/formations";

export interface SceneryRender {
  programs: string[];
  errors: string[];
  /** Share of the picture that is forest green, seen from the side and from above. */
  green: [number, number];
}

function greenShare(r: WebGLRenderer): number {
  const gl = r.getContext();
  const w = gl.drawingBufferWidth;
  const h = gl.drawingBufferHeight;
  const px = new Uint8Array(w * h * 4);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
  let n = 0;
  for (let i = 0; i < w * h; i++) if (px[4 * i + 1]! > px[4 * i]! + 12 && px[4 * i + 1]! > px[4 * i + 2]!) n++;
  return n / (w * h);
}

export async function renderValleyScenery(): Promise<SceneryRender> {
  await loadValleyFlightElevation();
  document.getElementById("root")!.replaceChildren();
  const r = new WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  r.setPixelRatio(1);
  r.setSize(window.innerWidth, window.innerHeight);
  r.outputColorSpace = SRGBColorSpace;
  r.shadowMap.enabled = true;
  r.shadowMap.type = PCFShadowMap;
  document.getElementById("root")!.appendChild(r.domElement);
  const errors: string[] = [];
  r.debug.onShaderError = (gl, program, vs, fs) => {
    errors.push(`${gl.getProgramInfoLog(program)} ${gl.getShaderInfoLog(vs)} ${gl.getShaderInfoLog(fs)}`);
  };
  const load = (name: string, colour: boolean) => loadTilingTexture(`/valley-flight/materials/photogrammetry/${name}_2k.jpg`, { color: colour });
  const rock = { albedo: await load("rock_face_03_diff", true), normal: await load("rock_face_03_nor_gl", false), arm: await load("rock_face_03_arm", false) };
  const scene = new Scene();
  scene.background = new Color(0x9fb8d0);
  scene.fog = new Fog(0x9fb8d0, 400, 4000);
  const colliders: Collider[] = [];
  buildProceduralCave(scene, "alpine", rock, colliders);
  const arch = terrainLandmarks("alpine").find((l) => l.kind === "naturalArch")!;
  buildLandmarkVisual(scene, arch, "alpine", rock, colliders, { albedo: rock.albedo, normal: rock.normal, roughness: rock.arm, ao: rock.arm });
  await buildFirForest(scene, "factory", colliders);
  const patch = scene.children.find((o) => o.name.startsWith("flight-forest-patch-")) as InstancedMesh;
  const centre = new Vector3().copy(patch.position);
  scene.add(new HemisphereLight(0xdde8f0, 0x6b6355, 1));
  const light = new DirectionalLight(0xffffff, 2);
  light.castShadow = true;
  light.position.copy(centre).add(new Vector3(200, 300, 100));
  light.target.position.copy(centre);
  const cam = light.shadow.camera;
  cam.left = cam.bottom = -200;
  cam.right = cam.top = 200;
  cam.far = 1000;
  scene.add(light, light.target);
  const camera = new PerspectiveCamera(50, window.innerWidth / window.innerHeight, 1, 6000);
  const views: [number, number] = [0, 0];
  for (const [k, offset] of [new Vector3(0, 25, 260), new Vector3(0, 420, 30)].entries()) {
    camera.position.copy(centre).add(offset);
    camera.lookAt(centre.x, centre.y + 10, centre.z);
    r.render(scene, camera);
    views[k] = greenShare(r);
  }
  const programs = (r.info.programs ?? []).map((p) => p.cacheKey);
  disposeObjectTree(scene, [rock.albedo, rock.normal, rock.arm]);
  (scene.userData.flightForestDepthMaterial as { dispose(): void } | undefined)?.dispose();
  return { programs, errors, green: views };
}
