// The power station of the `factory` valley.
export * from "./kit";
export * from "./halls";
export * from "./map";
export * from "./hallDetails";
export * from "./yards";
