// The valley world core: terrain catalogue, elevation grids, route, ground
// height, flight line and course features, the collision world, and the
// aircraft collision bodies and model loader the flight race shares, and the
// world assembly with its audits.
export * from "./terrains";
export * from "./scalar";
export * from "./elevation";
export * from "./drainage";
export * from "./route";
export * from "./terrain";
export * from "./flightLine";
export * from "./aircraftBodies";
export * from "./collision";
export * from "./aircraftModels";
export * from "./surfaces";
export * from "./terrainMaterial";
export * from "./water";
export * from "./valleyWorld";
