export const riderModelUrl = "/assets/racer-rider-7c2e91d4.glb";
