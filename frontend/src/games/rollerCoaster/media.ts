// Served paths of the roller coaster's media. The authored model file is
// generated (tools/media/rollerCoaster); the sky is the shared coaster copy.
import { sharedSkies } from "../three/sharedMedia";

export const coasterAuthoredModelPath = "/roller-coaster/models/roller-coaster-authored-v1.glb";
/**
 * The optional animated coaster (a node `cart1_cart_0`). The bundle ships
 * none, so nothing is requested and the authored car rides.
 */
export const coasterAnimatedModelPath: string | null = null;
export const coasterSkyPath = sharedSkies.coasterPartlyCloudy.path;
export const coasterFirAtlasPath = "/valley-flight/vegetation/fir-tree-atlas.png";
export const coasterArchPath = "/valley-flight/scanned-caves/alpine-arch.glb";
