// Where the ski game's equipment models are served. The skis and the board
// are modelled lying along their own x axis (tips toward -x), across y, with
// z up; the game turns x, y, z into z, x, y so that the tips point forward
// (-z). The pole stands along +y with its grip at the top.
export const alpineSkiEquipmentUrls = Object.freeze({
  twinSkis: "/assets/alpine-ski-pair.glb",
  snowboard: "/assets/alpine-snowboard.glb",
  skiPole: "/assets/alpine-ski-pole.glb",
});
