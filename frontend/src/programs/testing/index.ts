// Test helpers of the registry.
export { registerProgram } from "../index";
