// The traffic racer's rules module: catalogues and steering, the traffic
// model, setup, score, comparison and coaching, and the control guide. The
// session, its screens and the result screen import the rules from here.
export * from "./catalogue";
export * from "./traffic";
export * from "./coaching";
export * from "./controlGuide";
