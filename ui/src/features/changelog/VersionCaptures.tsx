// "Captures in this version": one row per take filed against the version, newest first, with
// relink (move the take to another set of the project folder) and delete. Names are outside text.

import { useEffect, useState } from "react";
import { invoke } from "../../lib/bridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { RelinkDialog } from "../../components/RelinkDialog";
import { useFrame } from "../../components/frameContext";
import { sittings, type Sitting, type Version } from "../../lib/history";
import { useT } from "../../lib/i18n";
import type { Take } from "../../lib/types";
import { date_text, list_times, time_text } from "./format";
import { capture_length } from "./links";

// Runs one take command; the screen refreshes the library and reports failures.
export type RunAction = (failureTitle: string, action: () => Promise<unknown>) => Promise<boolean>;

// Draws again whenever the edit-count cache learns a count.
function useCountsRevision(watch: (listener: () => void) => () => void): void {
  const [, setRevision] = useState(0);
  useEffect(() => watch(() => setRevision((r) => r + 1)), [watch]);
}

export function VersionCaptures({ version, busy, run }: { version: Version; busy: boolean; run: RunAction }) {
  const t = useT();
  const [open, setOpen] = useState(true);
  const [relinking, setRelinking] = useState<Take | null>(null);
  const [deleting, setDeleting] = useState<Take | null>(null);
  const { edit_count, watch_edit_counts, live_take_id } = useFrame();
  useCountsRevision(watch_edit_counts);
  const line = capture_lines(version, edit_count, live_take_id, t);
  const rows = [...version.sessions].sort((a, b) => b.started_at_ms - a.started_at_ms);
  return (
    <section className="changelog-captures" aria-label={t("Captures in this version")}>
      <button type="button" className="changelog-fold" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t("Captures in this version")} <span className="badge">{rows.length}</span>
      </button>
      {open && (
        <>
          <p className="surface-note">
            {t("One row per capture Tavrin filed against {name}. Relink moves a capture to the .als file it belongs to; Delete removes that capture only.", {
              name: version.name,
            })}
          </p>
          <ul className="changelog-capture-rows">
            {rows.map((take) => (
              <li key={take.id}>
                <span>{line(take)}</span>
                <span className="changelog-capture-actions">
                  <button type="button" disabled={busy} onClick={() => setRelinking(take)}>
                    {t("Relink…")}
                  </button>
                  <button type="button" disabled={busy} onClick={() => setDeleting(take)}>
                    {t("Delete…")}
                  </button>
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      {relinking && (
        <RelinkDialog
          projectId={relinking.project_id}
          current={relinking.als_path}
          onChoose={async (alsPath) => {
            const ok = await run(t("Relinking capture failed"), () => invoke("relink_take", { sessionId: relinking.id, alsPath }));
            if (ok) setRelinking(null);
          }}
          onClose={() => setRelinking(null)}
        />
      )}
      {deleting && <DeleteDialog take={deleting} version={version} onClose={() => setDeleting(null)} />}
    </section>
  );
}

// Each row's line. A version can list hundreds of captures, most in one long sitting: each sitting is
// found and its edits counted once per draw, not once per row (a whole sitting's takes each time).
// "live now" only for the take Live is feeding: an open take outlives a lost connection until it closes.
function capture_lines(
  version: Version,
  edit_count: (s: Sitting) => number | null,
  live_take_id: string | null,
  t: ReturnType<typeof useT>,
): (take: Take) => string {
  const sitting_of = new Map<string, Sitting>();
  for (const s of sittings(version.sessions)) for (const take of s.takes) sitting_of.set(take.id, s);
  const edits = new Map<Sitting, number | null>();
  const times = list_times();
  return (take) => {
    const when = take.take_origin === "scanned" ? times.date(take.started_at_ms) : `${times.date(take.started_at_ms)} ${times.time(take.started_at_ms)}`;
    if (take.take_origin === "scanned") return `${when} · ${t("found on disk · not captured yet")}`;
    const length = capture_length(take);
    let line = `${when} · ${t(length.text, length.values)}`;
    const sitting = sitting_of.get(take.id);
    if (sitting && sitting.takes.length > 1) line += t(" · part of a longer session");
    if (sitting) {
      if (!edits.has(sitting)) edits.set(sitting, edit_count(sitting));
      const n = edits.get(sitting) ?? null;
      line += " · " + (n === null ? t("Counting edits") : t(n === 1 ? "{n} edit" : "{n} edits", { n }));
    } else line += t(" · 0 edits");
    if (take.id === live_take_id && take.ended_at_ms === null && take.event_count > 0) line += t(" · live now");
    return line;
  };
}

function when_text(take: Take): string {
  return `${date_text(take.started_at_ms)} ${time_text(take.started_at_ms)}`;
}

// Deleting asks first; a failure stays in the dialog so the producer can try again.
function DeleteDialog({ take, version, onClose }: { take: Take; version: Version; onClose: () => void }) {
  const t = useT();
  const { retry_library } = useFrame();
  return (
    <ConfirmDialog
      title={t("Delete the capture from {when}?", { when: when_text(take) })}
      removes={[t("Its captured edits, saved moments and notes"), t("Reflections that refer to it")]}
      keeps={[t("The file {name}.als on disk, and every other capture", { name: version.name }), t("The project itself")]}
      irreversible
      confirmLabel={t("Delete capture")}
      failureTitle={t("Deleting capture failed")}
      onClose={onClose}
      action={async () => {
        try {
          await invoke("delete_saved_session", { sessionId: take.id });
        } finally {
          retry_library();
        }
      }}
    />
  );
}

