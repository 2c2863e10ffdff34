// Numeric helpers of the depth-rolling rules, from the shared maths.
export { clamp } from "../../math";
