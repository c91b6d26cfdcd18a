import { createContext, useCallback, useContext, type ReactNode } from "react";
import { translate, type Values } from "./translate";

const LanguageContext = createContext<string>("en");

export function I18nProvider({ language, children }: { language: string; children: ReactNode }) {
  return <LanguageContext.Provider value={language}>{children}</LanguageContext.Provider>;
}

export type T = (text: string, values?: Values) => string;

export function useT(): T {
  const language = useContext(LanguageContext);
  return useCallback((text: string, values?: Values) => translate(language, text, values), [language]);
}

export function useLanguage(): string {
  return useContext(LanguageContext);
}
