// The list of releases, newest first: name, import badge, one pip per track, and a row menu to
// rename or delete (right click, the context-menu key or Shift+F10).
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { useT } from "../../../lib/i18n";
import { displayName } from "../../../lib/release";
import { menuPosition, type ScreenRelease } from "./model";
import { trackPipsLabel } from "./texts";

interface Menu {
  id: string;
  x: number;
  y: number;
}

export function ReleaseList({
  releases,
  selectedId,
  loadFailed,
  onSelect,
  onNew,
  onRename,
  onDelete,
  focusRef,
}: {
  releases: readonly ScreenRelease[];
  selectedId: string | null;
  loadFailed: boolean;
  onSelect: (release: ScreenRelease) => void;
  onNew: () => void;
  onRename: (id: string, name: string) => void;
  onDelete: (release: ScreenRelease) => void;
  // Lets the screen return focus to a row (or the list's head button) after a dialog.
  focusRef: MutableRefObject<(id: string | null) => void>;
}) {
  const t = useT();
  const [menu, setMenu] = useState<Menu | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const listRef = useRef<HTMLElement>(null);
  const newButton = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  focusRef.current = (id) => {
    const row = id ? listRef.current?.querySelector<HTMLElement>(`[data-release-id="${CSS.escape(id)}"]`) : null;
    (row ?? newButton.current)?.focus();
  };

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const outside = (event: PointerEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) close();
    };
    const escape = (event: KeyboardEvent) => event.key === "Escape" && close();
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("keydown", escape);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    window.addEventListener("scroll", close, true);
    menuRef.current?.querySelector("button")?.focus();
    return () => {
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("keydown", escape);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [menu]);

  const openMenu = (id: string, x: number, y: number) => setMenu({ id, ...menuPosition(x, y, { width: window.innerWidth, height: window.innerHeight }) });
  const menuRelease = menu ? releases.find((r) => r.id === menu.id) : undefined;

  return (
    <section className="organizer-list" aria-label={t("Releases")} ref={listRef}>
      <div className="organizer-list-head">
        <h2>{t("Releases")}</h2>
        <button type="button" ref={newButton} className="primary" onClick={onNew}>
          {t("New release")}
        </button>
      </div>
      {releases.length === 0 ? (
        <p className="organizer-list-empty">
          {loadFailed
            ? t("Your releases couldn't be read, so none are listed. See the message beside this list.")
            : t("Lay out a release — the Ableton sets that make it up and the mixes you exported. An EP is several songs in one release.")}
        </p>
      ) : (
        <ul>
          {releases.map((release) => {
            const name = displayName(release);
            const imported = release.origin === "imported";
            const selected = release.id === selectedId;
            return (
              <li key={release.id}>
                {renaming === release.id ? (
                  <input
                    className="organizer-rename"
                    aria-label={t("Release name")}
                    autoFocus
                    value={release.name}
                    placeholder={name}
                    onChange={(e) => onRename(release.id, e.target.value)}
                    onKeyDown={(e) => (e.key === "Enter" || e.key === "Escape") && setRenaming(null)}
                    onBlur={() => setRenaming(null)}
                  />
                ) : (
                  <button
                    type="button"
                    className={`organizer-row${selected ? " selected" : ""}`}
                    aria-current={selected ? "true" : undefined}
                    data-release-id={release.id}
                    onClick={() => onSelect(release)}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      openMenu(release.id, e.clientX, e.clientY);
                    }}
                    onKeyDown={(e) => {
                      if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
                        e.preventDefault();
                        const rect = e.currentTarget.getBoundingClientRect();
                        openMenu(release.id, rect.left, rect.bottom);
                      }
                    }}
                  >
                    <span className="organizer-row-name">
                      <span className="organizer-row-title">{name}</span>
                      {imported && (
                        <span
                          className="organizer-badge"
                          title={release.sourceProducer ? t("Imported, shared by {name}", { name: release.sourceProducer }) : t("Imported from a shared release")}
                        >
                          {t("Imported")}
                        </span>
                      )}
                    </span>
                    {imported && release.sourceProducer && <span className="organizer-row-from">{t("from {name}", { name: release.sourceProducer })}</span>}
                    {release.tracks.length === 0 ? (
                      <span className="organizer-row-pips">{t("No tracks")}</span>
                    ) : (
                      <span className="organizer-row-pips">
                        <span className="organizer-pips" role="img" aria-label={trackPipsLabel(release.tracks, t)}>
                          {release.tracks.map((track) => (
                            <span
                              key={track.id}
                              className={`organizer-pip${track.bounces.length ? " filled" : ""}`}
                              title={(track.title.trim() || t("Untitled track")) + (track.bounces.length ? "" : t(" · no mix yet"))}
                            />
                          ))}
                        </span>
                        <span className="organizer-pips-label">{trackPipsLabel(release.tracks, t)}</span>
                      </span>
                    )}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {menu && menuRelease && (
        <div className="organizer-menu" role="menu" ref={menuRef} style={{ left: menu.x, top: menu.y }} aria-label={displayName(menuRelease)}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setMenu(null);
              setRenaming(menuRelease.id);
            }}
          >
            {t("Rename release")}
          </button>
          <button
            type="button"
            role="menuitem"
            className="danger"
            onClick={() => {
              setMenu(null);
              onDelete(menuRelease);
            }}
          >
            {t("Delete release…")}
          </button>
        </div>
      )}
    </section>
  );
}
