import { ModalDialog } from "../../components/ModalDialog";
import { useT } from "../../lib/i18n";

// A confirmation that says what goes and what stays before anything happens.
function ConfirmDialog({
  id,
  title,
  sections,
  warning,
  confirm,
  destructive,
  onConfirm,
  onClose,
}: {
  id: string;
  title: string;
  sections: { heading: string; lines: string[] }[];
  warning?: string;
  confirm: string;
  destructive?: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <ModalDialog labelledBy={id} className="projects-dialog" onClose={onClose}>
      <h2 id={id}>{title}</h2>
      <div className="confirm-lists">
        {sections.map((section) => (
          <div key={section.heading}>
            <h3>{section.heading}</h3>
            <ul>
              {section.lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          </div>
        ))}
      </div>
      {warning && <p className="warning-line">{warning}</p>}
      <div className="button-row">
        <button type="button" onClick={onClose}>
          {t("Cancel")}
        </button>
        <button type="button" className={destructive ? "destructive" : "primary"} onClick={onConfirm}>
          {confirm}
        </button>
      </div>
    </ModalDialog>
  );
}

export function DeleteSessionDialog({
  label,
  takes,
  onConfirm,
  onClose,
}: {
  label: string;
  takes: number;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const removes = [t("Its captured edits, saved moments and notes"), t("Reflections that refer to it")];
  if (takes > 1) removes.push(t("All {n} captures Tavrin split this session into", { n: takes }));
  return (
    <ConfirmDialog
      id="delete-session-title"
      title={t("Delete the session “{label}”?", { label })}
      sections={[
        { heading: t("This removes"), lines: removes },
        { heading: t("This keeps"), lines: [t("The .als file on disk, and every other session"), t("The project itself")] },
      ]}
      warning={t("This can't be undone.")}
      confirm={t("Delete session")}
      destructive
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}

export function ArchiveDialog({
  name,
  sessions,
  onConfirm,
  onClose,
}: {
  name: string;
  sessions: number;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  const kept =
    sessions === 1
      ? "Its {n} session and their captured evidence, stored in Tavrin"
      : "Its {n} sessions and their captured evidence, stored in Tavrin";
  return (
    <ConfirmDialog
      id="archive-title"
      title={t("Archive “{name}”?", { name })}
      sections={[
        {
          heading: t("This hides"),
          lines: [
            t(
              "The project from your library, Changelog and Report. Restore it any time from Archived projects at the bottom of the library.",
            ),
          ],
        },
        { heading: t("This keeps"), lines: [t(kept, { n: sessions }), t("Your Ableton sets and files on disk")] },
      ]}
      confirm={t("Archive project")}
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
