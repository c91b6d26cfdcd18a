import { TABLE } from "./table";

const INDEX: Record<string, number> = { es: 0, fr: 1, de: 2, pt: 3 };
const LOOKUP = new Map<string, readonly string[]>(TABLE.map(([en, ...rest]) => [en, rest]));

export type Values = Record<string, string | number | null | undefined>;

export function fill(text: string, values?: Values): string {
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const v = values[name];
    return v === undefined || v === null ? whole : String(v);
  });
}

export function translate(language: string, text: string, values?: Values): string {
  const i = INDEX[language];
  const translated = i === undefined ? text : (LOOKUP.get(text)?.[i] ?? text);
  return fill(translated || text, values);
}
