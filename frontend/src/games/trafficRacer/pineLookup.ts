// The pine models and textures the roadside woods use, from the valley's
// natural-asset catalogue.
import { naturalAssetCatalogue } from "../world/naturalAssets";

const v = naturalAssetCatalogue.vegetation;
export const racerPineAssets = Object.freeze({
  pineLod0: v.pineLod0,
  pineLod1: v.pineLod1,
  pineLod2: v.pineLod2,
  pineDiffuse: v.pineDiffuse,
  pineAlpha: v.pineAlpha,
  pineNormal: v.pineNormal,
  pineArm: v.pineArm,
});
