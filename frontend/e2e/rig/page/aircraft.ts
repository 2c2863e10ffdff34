// The flight race's aircraft in the browser: every visual built from its
// generated model through the page's own loader (image-element textures),
// animated, compiled and drawn once, with what each reports.
import { ACESFilmicToneMapping, DirectionalLight, HemisphereLight, PerspectiveCamera, Scene, SRGBColorSpace, WebGLRenderer, type Mesh } from "three";
import { animateAircraft, buildAircraft, disposeAircraft } from "../../../src/games/flightRace/aircraftVisual";
import type { AircraftId } from "../../../src/games/world";

export interface AircraftReport {
  type: string;
  assetReady: boolean;
  error: string | null;
  texturedMaterials: number;
  rotors: number;
  bladeTriangles: number;
  plumes: number;
}

export async function renderAircraftFleet(): Promise<{ aircraft: AircraftReport[]; errors: string[]; programs: string[] }> {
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
  scene.add(new HemisphereLight(0xdde8f0, 0x6b6355, 1.2), new DirectionalLight(0xffffff, 2));
  const builds: [AircraftId, string | undefined][] = [
    ["twinProp", undefined],
    ["helicopter", undefined],
    ["jetliner", undefined],
    ["fighter", undefined],
    ["seaplane", undefined],
    ["fighter", "#c94e42"],
  ];
  const visuals = builds.map(([type, colour], i) => {
    const v = buildAircraft(type, colour);
    v.group.position.set((i - 2.5) * 24, 0, 0);
    scene.add(v.group);
    return v;
  });
  await Promise.all(visuals.map((v) => v.ready));
  for (const v of visuals) animateAircraft(v, 0.05, false, 0);
  const camera = new PerspectiveCamera(50, window.innerWidth / window.innerHeight, 1, 1000);
  camera.position.set(0, 60, 120);
  camera.lookAt(0, 0, 0);
  r.render(scene, camera);
  const programs = (r.info.programs ?? []).map((p) => p.cacheKey);
  const aircraft = visuals.map((v, i): AircraftReport => {
    let bladeTriangles = 0;
    v.group.traverse((o) => {
      if ((o as Mesh).userData.embeddedOriginalPropeller) bladeTriangles += o.userData.embeddedOriginalPropellerTriangles as number;
    });
    return {
      type: `${builds[i]![0]}${builds[i]![1] ? " (AI)" : ""}`,
      assetReady: v.group.userData.assetReady === true,
      error: (v.group.userData.assetLoadError as string | undefined) ?? null,
      texturedMaterials: (v.group.userData.texturedMaterialCount as number | undefined) ?? 0,
      rotors: v.rotors.length,
      bladeTriangles,
      plumes: v.enginePlumes.length,
    };
  });
  for (const v of visuals) disposeAircraft(v);

  return { aircraft, errors, programs };
}
