export * from "./naming";
export * from "./formats";
export { GLYPHS, PAGE_PALETTE } from "./glyphs";
