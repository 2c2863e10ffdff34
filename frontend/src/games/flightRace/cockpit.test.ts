import { describe, expect, it } from "vitest";
import { Group, PerspectiveCamera, Vector3, type Mesh, type MeshBasicMaterial } from "three";
import type { AircraftId } from "../world/index";
import { animateCockpit, buildCockpit, cockpitCameras, cockpitFovTarget, approachFov, updateCockpitView } from "./cockpit";

describe("cockpit view", () => {
  it.each([
    ["twinProp", 68.69],
    ["helicopter", 73.6],
    ["jetliner", 73.02],
    ["fighter", 78.02],
    ["seaplane", 68.15],
  ] as const)("%s settles at about %f° in level flight", (id, fov) => {
    const camera = new PerspectiveCamera(50);
    for (let i = 0; i < 600; i += 1) approachFov(camera, cockpitFovTarget(id, 0), 0.016);
    expect(camera.fov).toBeCloseTo(fov, 1);
  });

  it("flies the twin-prop and the helicopter from a left-of-centre eye, the others from the centre line", () => {
    const left = (Object.keys(cockpitCameras) as AircraftId[]).filter((id) => cockpitCameras[id].lateral < 0);
    expect(left).toEqual(["twinProp", "helicopter"]);
  });

  it("builds a hidden pilot-eye group with the faint glass pane", async () => {
    const cockpit = buildCockpit("fighter");
    await cockpit.ready;
    expect(cockpit.group.name).toBe("valley-flight-fighter-pilot-eye-view");
    expect(cockpit.group.visible).toBe(false);
    expect(cockpit.group.userData).toEqual({ licensedCockpit: true, pilotEyeOnly: true, assetReady: true });
    const glass = cockpit.group.getObjectByName("valley-flight-ultra-thin-pilot-eye-glass") as Mesh;
    const material = glass.material as MeshBasicMaterial;
    expect([glass.position.z, glass.renderOrder, material.opacity, material.depthTest, material.depthWrite]).toEqual([-0.5, 40, 0.018, false, false]);
  });

  it("hides the aircraft in the cockpit view, shows it with the pane hidden while crashed, and keeps the horizon level", () => {
    const aircraftGroup = new Group();
    aircraftGroup.rotation.order = "YXZ";
    aircraftGroup.position.set(100, 200, 300);
    aircraftGroup.rotation.set(0, Math.PI / 2, 0.4);
    const cockpit = buildCockpit("twinProp");
    const camera = new PerspectiveCamera(60);
    const frame = (phase: string) => updateCockpitView({ mode: "cockpit", phase, aircraft: "twinProp", aircraftGroup, cockpit, camera, bank: 0.4, dt: 0.016 });
    expect(frame("playing")).toBe(true);
    expect([aircraftGroup.visible, cockpit.group.visible]).toEqual([false, true]);
    expect(camera.position.distanceTo(aircraftGroup.position)).toBeCloseTo(Math.hypot(0.34, 1.46, 0.92), 9);
    camera.updateMatrixWorld();
    const cameraUp = new Vector3(0, 1, 0).applyQuaternion(camera.quaternion);
    const cameraRight = new Vector3(1, 0, 0).applyQuaternion(camera.quaternion);
    expect(cameraRight.y).toBeCloseTo(0, 9);
    expect(cameraUp.y).toBeGreaterThan(0);
    expect(cockpit.group.position.distanceTo(camera.position)).toBeCloseTo(0, 9);
    expect(frame("crashed")).toBe(false);
    expect([aircraftGroup.visible, cockpit.group.visible]).toEqual([true, false]);
    expect(frame("playing")).toBe(true);
    expect([aircraftGroup.visible, cockpit.group.visible]).toEqual([false, true]);
  });

  it("keeps the pane on a moved camera", () => {
    const cockpit = buildCockpit("jetliner");
    const camera = new PerspectiveCamera();
    camera.position.set(5, 6, 7);
    camera.lookAt(0, 0, 0);
    animateCockpit(cockpit, camera);
    expect(cockpit.group.position.toArray()).toEqual([5, 6, 7]);
    expect(cockpit.group.quaternion.angleTo(camera.quaternion)).toBeCloseTo(0, 6);
  });
});
