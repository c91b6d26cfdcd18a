// Rules over notebook pages: edit times, word counts, search and the exported file.
import type { NotePage } from "../../lib/notes/oldNotebook";

export function new_page(now: number): NotePage {
  return { id: `note-${now}`, title: "", body: "", project_id: null, created_at_ms: now, updated_at_ms: now };
}

// Every edit is strictly newer than the copy before it, so it always wins the library's save rule.
export function edited(page: NotePage, change: Partial<Pick<NotePage, "title" | "body" | "project_id">>, now: number): NotePage {
  return { ...page, ...change, updated_at_ms: Math.max(now, page.updated_at_ms + 1) };
}

export const newest_first = (pages: NotePage[]) => [...pages].sort((a, b) => b.updated_at_ms - a.updated_at_ms);

export function word_count(body: string): number {
  const text = body.trim();
  return text === "" ? 0 : text.split(/\s+/).length;
}

export function matches(page: NotePage, query: string): boolean {
  const q = query.trim().toLocaleLowerCase();
  return q === "" || `${page.title}\n${page.body}`.toLocaleLowerCase().includes(q);
}

export function export_name(title: string): string {
  return `${title.trim() || "note"}`.replace(/[\\/:*?"<>|]/g, "-") + ".md";
}

export function export_text(page: NotePage): string {
  const title = page.title.trim();
  return title === "" ? page.body : `# ${title}\n\n${page.body}`;
}
