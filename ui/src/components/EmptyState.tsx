import type { ReactNode } from "react";
import { useT } from "../lib/i18n";

// A surface whose screen is not in this build yet says plainly what it will hold.
export function EmptyState({ title, body, children }: { title: string; body: string; children?: ReactNode }) {
  const t = useT();
  return (
    <section className="empty-state">
      <h2>{t(title)}</h2>
      <p>{t(body)}</p>
      {children}
    </section>
  );
}
