// Scenes drawn from the generated media alone: a sky seen toward a
// direction, and a textured ground, boulder and plate under a sky.
import {
  ACESFilmicToneMapping,
  BoxGeometry,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  PlaneGeometry,
  PMREMGenerator,
  Scene,
  SphereGeometry,
  SRGBColorSpace,
  Vector3,
  WebGLRenderer,
  type Texture,
} from "three";
import { loadHdrSky, loadTilingTexture } from "../../../src/games/three/assets";
import { disposeObjectTree } from "../../../src/games/three/dispose";
import { sharedSkies, sharedTextureSets, type SharedSkyId, type SharedTextureSetId, type Vec3 } from "../../../src/games/three/sharedMedia";

function renderer(): WebGLRenderer {
  document.getElementById("root")!.replaceChildren();
  const r = new WebGLRenderer({ antialias: false, preserveDrawingBuffer: true, powerPreference: "high-performance" });
  r.setPixelRatio(1);
  r.setSize(window.innerWidth, window.innerHeight);
  r.outputColorSpace = SRGBColorSpace;
  r.toneMapping = ACESFilmicToneMapping;
  document.getElementById("root")!.appendChild(r.domElement);
  return r;
}

/** Draws only the sky, turned as its scene turns it, seen from the origin toward `direction`. */
export async function renderSkyView(id: SharedSkyId, direction: Vec3, fovDeg = 50): Promise<void> {
  const sky = sharedSkies[id];
  const r = renderer();
  r.toneMappingExposure = 0.05;
  const scene = new Scene();
  const texture = await loadHdrSky(sky.path);
  scene.background = texture;
  scene.backgroundRotation.y = sky.turnY;
  const camera = new PerspectiveCamera(fovDeg, window.innerWidth / window.innerHeight, 0.1, 100);
  camera.lookAt(new Vector3(...direction));
  r.render(scene, camera);
  texture.dispose();
}

/** A ground, a boulder and a plate with one texture set, lit by a sky image. */
export async function renderTexturedScene(setId: SharedTextureSetId, skyId: SharedSkyId): Promise<{ triangles: number }> {
  const r = renderer();
  const sky = sharedSkies[skyId];
  const set = sharedTextureSets[setId] as Record<string, string>;
  const maxAniso = r.capabilities.getMaxAnisotropy();
  const load = (key: string, color = false) => (set[key] ? loadTilingTexture(set[key]!, { repeat: [4, 4], color, anisotropy: Math.min(8, maxAniso) }) : Promise.resolve(null));
  const [map, normalMap, roughnessMap, aoMap, hdr] = await Promise.all([load("diffuse", true), load("normal"), load("roughness"), load("ao"), loadHdrSky(sky.path)]);
  const scene = new Scene();
  const pmrem = new PMREMGenerator(r);
  const env = pmrem.fromEquirectangular(hdr);
  pmrem.dispose();
  scene.background = hdr;
  scene.environment = env.texture;
  scene.backgroundRotation.y = scene.environmentRotation.y = sky.turnY;
  const material = new MeshStandardMaterial({ map, normalMap, roughnessMap, aoMap, roughness: 1, metalness: 0 });
  const ground = new Mesh(new PlaneGeometry(40, 40), material);
  ground.rotation.x = -Math.PI / 2;
  const boulder = new Mesh(new SphereGeometry(1.2, 48, 24), material);
  boulder.position.set(-1.5, 1.2, 0);
  const plate = new Mesh(new BoxGeometry(1.6, 1.6, 1.6), material);
  plate.position.set(1.8, 0.8, 0.5);
  scene.add(ground, boulder, plate);
  const camera = new PerspectiveCamera(55, window.innerWidth / window.innerHeight, 0.1, 200);
  camera.position.set(0, 2.2, 6.5);
  camera.lookAt(0, 0.8, 0);
  r.render(scene, camera);
  const triangles = r.info.render.triangles;
  disposeObjectTree(scene, [hdr, env.texture].filter(Boolean) as Texture[]);
  env.dispose();
  return { triangles };
}
