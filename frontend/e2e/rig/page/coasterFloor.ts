// The roller coaster's light-mode valley floor in the browser: a rugged
// patch of ground lit by a prefiltered sky, drawn whole and as tiles at
// mixed levels of detail, looked down on, for the sky showing through a
// seam between the tiles.
import {
  AgXToneMapping,
  BufferAttribute,
  DirectionalLight,
  HemisphereLight,
  Mesh,
  MeshStandardMaterial,
  PerspectiveCamera,
  PlaneGeometry,
  PMREMGenerator,
  Scene,
  SRGBColorSpace,
  WebGLRenderer,
  type BufferGeometry,
} from "three";
import { buildFloorTiles, type FloorTile } from "../../../src/games/rollerCoaster/floorTiles";
import { gradientSky, pictureReader } from "./pictures";

/** A rugged grid of `cells` cells a side, 5 m each, with vertex colours. */
function ruggedGround(cells: number): BufferGeometry {
  const geometry = new PlaneGeometry(5 * cells, 5 * cells, cells, cells).rotateX(-Math.PI / 2);
  const p = geometry.attributes.position!;
  const colours = new Float32Array(p.count * 3);
  for (let i = 0; i < p.count; i++) {
    const x = p.getX(i);
    const z = p.getZ(i);
    p.setY(i, 9 * Math.sin(0.043 * x) * Math.cos(0.031 * z) + 3 * Math.sin(0.19 * x + 0.13 * z) + ((i * 7) % 5) * 0.6);
    const c = 0.06 * Math.sin(0.05 * x + 0.02 * z);
    colours.set([0.57 + c, 0.8 + c, 0.41 + c], i * 3);
  }
  geometry.setAttribute("color", new BufferAttribute(colours, 3));
  geometry.computeVertexNormals();
  return geometry;
}

export interface CoasterFloorComparison {
  /** Pixels where the ground seen from above shows the sky through the tiles at mixed levels. */
  cracks: number;
  /** Pixels where the whole grid seen from above shows the sky (none: the view lies inside it). */
  open: number;
  errors: string[];
}

export async function compareCoasterFloor(): Promise<CoasterFloorComparison> {
  document.getElementById("root")!.replaceChildren();
  const r = new WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  r.setPixelRatio(1);
  r.setSize(window.innerWidth, window.innerHeight);
  r.outputColorSpace = SRGBColorSpace;
  r.toneMapping = AgXToneMapping;
  document.getElementById("root")!.appendChild(r.domElement);
  const errors: string[] = [];
  r.debug.onShaderError = (gl, program, vs, fs) => {
    errors.push(`${gl.getProgramInfoLog(program)} ${gl.getShaderInfoLog(vs)} ${gl.getShaderInfoLog(fs)}`);
  };
  const sky = gradientSky();
  const pmrem = new PMREMGenerator(r);
  const environment = pmrem.fromEquirectangular(sky);
  pmrem.dispose();
  const scene = new Scene();
  scene.environment = environment.texture;
  scene.environmentIntensity = 0.5;
  scene.environmentRotation.y = 0.42 * Math.PI;
  scene.add(new HemisphereLight(0xe9f6ff, 0x38503f, 0.95));
  const sun = new DirectionalLight(0xfff0dc, 3);
  sun.position.set(-0.72, 0.62, -0.44);
  scene.add(sun);
  const cells = 80;
  const geometry = ruggedGround(cells);
  const material = new MeshStandardMaterial({ color: 0xa3c58b, roughness: 0.96, metalness: 0, vertexColors: true });
  const ground = new Mesh(geometry, material);
  scene.add(ground);
  // Steeply down onto the middle of the ground, no edge of it in view: the sky shows only through a crack.
  const above = new PerspectiveCamera(68, window.innerWidth / window.innerHeight, 0.5, 2000);
  above.position.set(0, 60, 100);
  above.lookAt(0, -21.9, 42.6);
  above.updateMatrixWorld();
  const { w, h, draw } = pictureReader(r, scene, above, 0xff00ff);
  const isSky = (p: Uint8Array, i: number) => p[i] === 255 && p[i + 1] === 0 && p[i + 2] === 255;
  const whole = draw();
  // The same ground as tiles of 10 cells, the levels in a checkerboard (fine, coarse, coarsest).
  scene.remove(ground);
  const tiles = buildFloorTiles(geometry, cells, material, "floor", { camera: above, elsewhere: 1 }, [
    { step: 1, distance: 0 },
    { step: 2, distance: 1 },
    { step: 5, distance: 2 },
  ], 10);
  (tiles.children as FloorTile[]).forEach((tile, k) => {
    tile.autoUpdate = false;
    const level = (Math.floor(k / 8) + k) % 3;
    tile.levels.forEach((l, i) => (l.object.visible = i === level));
  });
  scene.add(tiles);
  const c = draw();
  let cracks = 0;
  let open = 0;
  for (let i = 0; i < w * h * 4; i += 4) {
    if (isSky(whole, i)) open++;
    else if (isSky(c, i)) cracks++;
  }
  tiles.traverse((o) => (o as Mesh).isMesh && (o as Mesh).geometry.dispose());
  geometry.dispose();
  material.dispose();
  environment.dispose();
  sky.dispose();
  r.dispose();
  return { cracks, open, errors };
}
