// The pine models and textures the roadside woods use. They belong to the
// valley's natural-asset catalogue; until that catalogue is shared this one
// lookup says where they are served, and it is the only place to repoint.
export const racerPineAssets = Object.freeze({
  pineLod0: "/valley-flight/natural/pine/pine_lod0.glb",
  pineLod1: "/valley-flight/natural/pine/pine_lod1.glb",
  pineLod2: "/valley-flight/natural/pine/pine_lod2.glb",
  pineDiffuse: "/valley-flight/natural/pine/pine_diffuse.png",
  pineAlpha: "/valley-flight/natural/pine/pine_alpha.png",
  pineNormal: "/valley-flight/natural/pine/pine_normal.png",
  pineArm: "/valley-flight/natural/pine/pine_arm.png",
});
