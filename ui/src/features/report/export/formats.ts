// What an export writes: its report id, the plain-text log, the CSV and the file name.

import { date_time } from "../dates";
import type { ExportRecord } from "./records";

export const ID_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

export function report_id(bytes: Uint8Array = crypto.getRandomValues(new Uint8Array(8))): string {
  const chars = [...bytes.slice(0, 8)].map((b) => ID_ALPHABET[b % 32]).join("");
  return `TVR-${chars.slice(0, 4)}-${chars.slice(4, 8)}`;
}

export function text_log(projectName: string, id: string, producer: string, records: ExportRecord[]): string {
  const lines = [`TAVRIN / ${projectName}`, `Report ${id}${producer ? ` · Prepared by ${producer}` : ""}`, `${records.length} records`, ""];
  for (const r of records) {
    const line = `${date_time(r.atMs)} | ${r.version} | ${r.track} | ${r.device || r.kind} | ${r.subject}`;
    lines.push(r.detail ? `${line} | ${r.detail}` : line);
  }
  return lines.join("\n");
}

export const CSV_HEADER = "When,Version,Track,Device,Parameter,Kind,Processing,Subject,Detail,Moves,Source IDs,Report ID,Prepared by";

// Quoted, inner quotes doubled; text that a spreadsheet would run as a formula gets a leading
// apostrophe (a field that is wholly a number stays as it is).
export function csv_field(value: string | number): string {
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text) && !/^[+-]?\d+(\.\d+)?$/.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

export function csv(records: ExportRecord[], id: string, producer: string): string {
  const rows = records.map((r) =>
    [
      new Date(r.atMs).toISOString(),
      r.version,
      r.track,
      r.device,
      r.parameter,
      r.kind,
      r.processing,
      r.subject,
      r.detail,
      r.moves,
      r.evidenceIds.join("; "),
      id,
      producer,
    ]
      .map(csv_field)
      .join(","),
  );
  return [CSV_HEADER, ...rows].join("\r\n");
}

export function export_file_name(projectName: string, format: "csv" | "text"): string {
  const base = projectName.trim() || "Tavrin report";
  return `${base.replace(/[\\/:*?"<>|]/g, "-")}-report.${format === "csv" ? "csv" : "txt"}`;
}
