export const LONG_WAIT_MS: number;
export function until<T>(what: string, check: () => T | Promise<T>, limit_ms?: number): Promise<T>;
