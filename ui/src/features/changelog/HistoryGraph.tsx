// The drawing beside the version rows: lanes, edges (dashed when inferred) and node marks.

import { useMemo } from "react";
import { sittings, type LineageNode } from "../../lib/history";
import { layout_graph } from "./graphLayout";

export function HistoryGraph({
  nodes,
  selectedId,
  latestId,
  newestFirst,
}: {
  nodes: LineageNode[];
  selectedId: string | null;
  latestId: string | null;
  newestFirst: boolean;
}) {
  const layout = useMemo(() => layout_graph(nodes), [nodes]);
  const at = new Map(layout.placed.map((p) => [p.id, p]));
  const y = (value: number) => (newestFirst ? layout.height - value : value);
  const path = new Set<string>();
  for (let id: string | null = selectedId; id && !path.has(id); id = nodes.find((n) => n.id === id)?.parentId ?? null) path.add(id);
  return (
    <svg className="changelog-graph" width={layout.width} height={layout.height} aria-hidden="true">
      {nodes.map((n) => {
        const child = at.get(n.id);
        const parent = n.parentId ? at.get(n.parentId) : undefined;
        if (!child || !parent) return null;
        const bend = Math.min(parent.y + 32, child.y - 16);
        const d =
          parent.x === child.x
            ? `M${parent.x},${y(parent.y)} L${child.x},${y(child.y)}`
            : `M${parent.x},${y(parent.y)} L${parent.x},${y(bend)} Q${child.x},${y(bend)} ${child.x},${y(bend + 16)} L${child.x},${y(child.y)}`;
        return (
          <path
            key={n.id}
            d={d}
            className={path.has(n.id) && path.has(n.parentId!) ? "edge on-path" : "edge"}
            strokeDasharray={n.inferred ? "4 4" : undefined}
          />
        );
      })}
      {layout.placed.map((p) => {
        const node = nodes.find((n) => n.id === p.id)!;
        const returned = sittings(node.version.sessions).length > 1;
        return (
          <g key={p.id} className={path.has(p.id) ? "node on-path" : "node"}>
            <circle cx={p.x} cy={y(p.y)} r={returned ? 7 : 5} className={returned ? "ring" : "dot"} />
            {p.id === latestId && <rect x={p.x + 10} y={y(p.y) - 4} width={8} height={8} className="latest-mark" />}
          </g>
        );
      })}
    </svg>
  );
}

