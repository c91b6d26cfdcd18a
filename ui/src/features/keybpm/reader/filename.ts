// Tempo and key written in a file name: they win over the audio.
import type { KeyReading, Mode, TempoReading } from "./reading";

export function withoutExtension(name: string): string {
  return name.replace(/\.[A-Za-z0-9]{2,5}$/, "");
}

export function nameTokens(stem: string): string[] {
  return stem.split(/[\s_\-.()[\]{}+,&]+/).filter((t) => t.length > 0);
}

export function tempoFromFileName(fileName: string): TempoReading | null {
  const stem = withoutExtension(fileName);
  const patterns = [/(?<!\d)(\d{2,3}(?:\.\d+)?)\s*bpm/i, /bpm\s*(\d{2,3}(?:\.\d+)?)(?![\d.])/i];
  for (const pattern of patterns) {
    const found = pattern.exec(stem);
    if (found) {
      const bpm = Number(found[1]);
      if (bpm >= 40 && bpm <= 250) return { kind: "tempo", bpm, source: "filename" };
    }
  }
  for (const token of nameTokens(stem)) {
    if (/^\d{2,3}$/.test(token)) {
      const bpm = Number(token);
      if (bpm >= 60 && bpm <= 200) return { kind: "tempo", bpm, source: "filename" };
    }
  }
  return null;
}

const LETTER_CLASS: Record<string, number> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const CANDIDATE = /^([A-Ga-g])(#|♯|b|♭|sharp|flat)?(m|min|minor|maj|major)?$/i;
const QUALITY_WORD = /^(m|min|minor|maj|major)$/i;

const modeOf = (quality: string): Mode => (quality.toLowerCase().startsWith("maj") ? "major" : "minor");

export function keyFromFileName(fileName: string): KeyReading | null {
  const tokens = nameTokens(withoutExtension(fileName));
  for (let i = 0; i < tokens.length; i++) {
    const found = CANDIDATE.exec(tokens[i]);
    if (!found) continue;
    const [, letter, accidental, quality] = found;
    if (accidental === "B") continue;
    let tonic = LETTER_CLASS[letter.toUpperCase()];
    if (accidental) tonic += /^(#|♯|sharp)$/i.test(accidental) ? 1 : -1;
    tonic = ((tonic % 12) + 12) % 12;
    const lowerLetter = letter === letter.toLowerCase();
    if (quality) {
      if (lowerLetter && quality.length < 3) continue;
      return { kind: "key", tonic, mode: modeOf(quality), source: "filename", second: null };
    }
    const next = tokens[i + 1];
    if (next && QUALITY_WORD.test(next) && next.toLowerCase() !== "m") {
      return { kind: "key", tonic, mode: modeOf(next), source: "filename", second: null };
    }
    if (!lowerLetter) {
      if (accidental) return { kind: "root", tonic, source: "filename" };
      if (i > 0 && tokens[i - 1].toLowerCase() === "key") return { kind: "root", tonic, source: "filename" };
    }
  }
  return null;
}
