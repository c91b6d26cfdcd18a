// Changelog lines: how one captured edit reads in a version's changelog. Pure.
export * from "./text";
export * from "./shapes";
export * from "./lines";
export * from "./categories";
export * from "./folding";
export * from "./search";
export * from "./names";
