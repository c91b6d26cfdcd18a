import { useLanguage, useT } from "../../lib/i18n";
import { counted, NOUNS, type Noun } from "../../lib/organize/words";

// The translator plus counted words in the current language: `count(3, NOUNS.set)` → "3 sets".
export function useWords() {
  const t = useT();
  const language = useLanguage();
  const count = (n: number, noun: Noun) => counted(t, language, n, noun);
  return { t, count, NOUNS };
}
