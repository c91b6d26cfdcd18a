// The count worker's side: counts sittings as the page asks, reading the core through the page.
import type { CountReply, CountRequest } from "./countClient";
import { create_take_counts } from "./takeCounts";

export interface CountScope {
  postMessage(message: CountReply): void;
  onmessage: ((event: MessageEvent<CountRequest>) => void) | null;
}

export function serve_counts(scope: CountScope): void {
  let next_read = 1;
  const reads = new Map<number, { resolve: (text: string) => void; reject: (error: unknown) => void }>();
  const count_takes = create_take_counts(
    (command, args) =>
      new Promise<string>((resolve, reject) => {
        const read = next_read++;
        reads.set(read, { resolve, reject });
        scope.postMessage({ kind: "read", read, command, args });
      }),
  );

  scope.onmessage = (event) => {
    const request = event.data;
    if (request.kind === "count") {
      const id = request.id;
      count_takes(request.take_ids).then(
        (count) => scope.postMessage({ kind: "counted", id, count }),
        (error: unknown) =>
          scope.postMessage(error instanceof Error ? { kind: "error", id, message: error.message } : { kind: "error", id, error }),
      );
      return;
    }
    const waiting = reads.get(request.read);
    if (!waiting) return;
    reads.delete(request.read);
    if (request.kind === "text") waiting.resolve(request.text);
    else waiting.reject(request.error);
  };
}
