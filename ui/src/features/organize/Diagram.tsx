import { useT } from "../../lib/i18n";
import type { Diagram, Entry } from "./diagram";

function Tree({ entry }: { entry: Entry }) {
  const t = useT();
  const more = entry.count !== undefined;
  return (
    <li className={more ? "more" : entry.children ? "folder" : "set"}>
      <span className="entry-name">{more ? t(entry.name, { n: entry.count }) : entry.name}</span>
      {entry.note && <span className="entry-note"> {t(entry.note)}</span>}
      {entry.children && entry.children.length > 0 && (
        <ul>
          {entry.children.map((child, i) => (
            <Tree key={i} entry={child} />
          ))}
        </ul>
      )}
    </li>
  );
}

// "Now" and "After" side by side.
export function DiagramView({ diagram }: { diagram: Diagram }) {
  const t = useT();
  return (
    <div className="organize-diagram">
      {(["now", "after"] as const).map((side) => (
        <figure key={side}>
          <figcaption>{side === "now" ? t("Now") : t("After")}</figcaption>
          <ul className="tree">
            <Tree entry={diagram[side]} />
          </ul>
        </figure>
      ))}
    </div>
  );
}
