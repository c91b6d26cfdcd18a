// The first reads of a start are sent as soon as the script runs, not after React's first drawing and
// effects, so the core answers while the page draws. An early reply serves the first request with the
// same command and arguments, then is forgotten; every later request goes to the core as usual.

const early = new Map<string, Promise<unknown>>();
const key = (command: string, args: Record<string, unknown> | undefined) => `${command} ${JSON.stringify(args ?? {})}`;

type Send = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export function send_early(send: Send, reads: [string, Record<string, unknown>?][]): void {
  for (const [command, args] of reads) {
    const reply = send(command, args);
    reply.catch(() => undefined); // the request that takes it sees the failure
    early.set(key(command, args), reply);
  }
}

export function take_early<T>(command: string, args: Record<string, unknown> | undefined): Promise<T> | undefined {
  const k = key(command, args);
  const reply = early.get(k);
  if (reply) early.delete(k);
  return reply as Promise<T> | undefined;
}
