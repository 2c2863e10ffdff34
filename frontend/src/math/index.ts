// Plain numeric helpers shared by every layer: scalars, rounding, statistics,
// 2D/3D vectors, quaternions, polylines, smoothing, a seeded random source and
// the media names' text hash.
// No imports, no React, no three.js; every function is pure (the random source
// keeps only its own seed state).
export * from "./scalar";
export * from "./stats";
export * from "./vector";
export * from "./quaternion";
export * from "./polyline";
export * from "./smoothing";
export * from "./random";
export * from "./hash";
