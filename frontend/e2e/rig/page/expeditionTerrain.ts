// The lake valley's terrain shaders in the browser: the fir impostor forest,
// the mirrored lake and the slope rock cover compiled and drawn once.
import { ACESFilmicToneMapping, CatmullRomCurve3, DataTexture, HemisphereLight, Mesh, MeshStandardMaterial, PerspectiveCamera, PlaneGeometry, RGBAFormat, Scene, SRGBColorSpace, Vector3, WebGLRenderer } from "three";
import { loadTilingTexture } from "../../../src/games/three/assets";
import { disposeObjectTree } from "../../../src/games/three/dispose";
import { loadValleyFlightElevation } from "../../../src/games/world";
import { applyExpeditionRockPatch, createExpeditionLake, expeditionTerrainHeight, scatterExpeditionForest } from "../../../src/games/world/expeditionTerrain";
import type { ShaderCompileResult } from "./valleySurfaces";

/** An 8 × 3 atlas of opaque green triangles on a clear background. */
function testAtlas(): DataTexture {
  const w = 256;
  const h = 96;
  const data = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const u = (x % 32) / 32 - 0.5;
      const v = (y % 32) / 32;
      const inside = Math.abs(u) < 0.5 * (1 - v);
      data.set(inside ? [40, 110, 50, 255] : [0, 0, 0, 0], (y * w + x) * 4);
    }
  const atlas = new DataTexture(data, w, h, RGBAFormat);
  atlas.needsUpdate = true;
  return atlas;
}

export async function compileExpeditionShaders(): Promise<ShaderCompileResult & { trees: number }> {
  await loadValleyFlightElevation();
  document.getElementById("root")!.replaceChildren();
  const r = new WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  r.setPixelRatio(1);
  r.setSize(window.innerWidth, window.innerHeight);
  r.outputColorSpace = SRGBColorSpace;
  r.toneMapping = ACESFilmicToneMapping;
  document.getElementById("root")!.appendChild(r.domElement);
  const errors: string[] = [];
  r.debug.onShaderError = (gl, program, vs, fs) => {
    errors.push(`${gl.getProgramInfoLog(program)} ${gl.getShaderInfoLog(vs)} ${gl.getShaderInfoLog(fs)}`);
  };
  const scene = new Scene();
  const route = new CatmullRomCurve3([new Vector3(0, 14, 14), new Vector3(88, 20, -74), new Vector3(4, 23, -171), new Vector3(-76, 15, -78)], true, "centripetal");
  const forest = scatterExpeditionForest(testAtlas(), route, expeditionTerrainHeight);
  const lake = createExpeditionLake(expeditionTerrainHeight);
  const rock = await loadTilingTexture("/valley-flight/materials/photogrammetry/rock_3_diff_2k.jpg", { color: true });
  const groundMaterial = new MeshStandardMaterial({ color: 0x6f7f55 });
  applyExpeditionRockPatch(groundMaterial, rock);
  const ground = new Mesh(new PlaneGeometry(700, 700, 64, 64).rotateX(-Math.PI / 2), groundMaterial);
  const position = ground.geometry.attributes.position!;
  for (let i = 0; i < position.count; i++) position.setY(i, expeditionTerrainHeight(position.getX(i), position.getZ(i)));
  ground.geometry.computeVertexNormals();
  scene.add(ground, forest, lake.lake, new HemisphereLight(0xdde8f0, 0x6b6355, 2));
  const camera = new PerspectiveCamera(60, window.innerWidth / window.innerHeight, 1, 3000);
  camera.position.set(0, 60, 160);
  camera.lookAt(0, 0, -80);
  r.compile(scene, camera);
  r.render(scene, camera);
  const programs = (r.info.programs ?? []).map((p) => p.cacheKey);
  const trees = forest.count;
  disposeObjectTree(scene);
  lake.dispose();
  return { programs, errors, trees };
}
