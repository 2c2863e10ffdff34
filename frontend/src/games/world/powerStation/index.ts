// The power station of the `factory` valley.
export * from "./kit";
export * from "./halls";
export * from "./map";
export * from "./hallDetails";
export * from "./yards";
export * from "./batching";
export * from "./coal";
export * from "./industrialModel";
export * from "./media";
export * from "./scatter";
