import { useState } from "react";
import { useT } from "../../lib/i18n";
import type { Take } from "../../lib/types";
import { SongExportDialog } from "./SongExportDialog";

// The set of the most recently updated take that names one; the export starts from it.
export function newest_set_path(takes: readonly Pick<Take, "als_path" | "last_updated_at_ms">[]): string | null {
  let best: { path: string; at: number } | null = null;
  for (const take of takes) {
    const path = take.als_path;
    if (typeof path !== "string" || path.trim() === "") continue;
    if (!best || take.last_updated_at_ms > best.at) best = { path, at: take.last_updated_at_ms };
  }
  return best?.path ?? null;
}

function file_name(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

// The "Export" tile of a project row: shown only when one of the project's takes has a set. The success
// sentence goes to `onExported`, for the opener's notice.
export function ExportSongTile({
  takes,
  onExported,
  className,
}: {
  takes: readonly Take[];
  onExported: (message: string) => void;
  className?: string;
}) {
  const t = useT();
  const [openFor, setOpenFor] = useState<string | null>(null);
  const path = newest_set_path(takes);
  if (!path) return null;
  return (
    <>
      <button
        type="button"
        className={className ?? "export-song-tile"}
        aria-label={t("Export {name} to share", { name: file_name(path) })}
        onClick={() => setOpenFor(path)}
      >
        {t("Export")}
      </button>
      {openFor && <SongExportDialog alsPath={openFor} onClose={() => setOpenFor(null)} onExported={onExported} />}
    </>
  );
}
