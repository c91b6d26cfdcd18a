// Web-view storage that never raises: a failed read gives the default, a failed write is ignored.

function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function read_local(key: string): string | null {
  try {
    return area("local")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write_local(key: string, value: string): void {
  try {
    area("local")?.setItem(key, value);
  } catch {
    /* storage full or blocked: the setting simply isn't kept */
  }
}

export function remove_local(key: string): void {
  try {
    area("local")?.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function read_session(key: string): string | null {
  try {
    return area("session")?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write_session(key: string, value: string): void {
  try {
    area("session")?.setItem(key, value);
  } catch {
    /* ignored */
  }
}

export function remove_session(key: string): void {
  try {
    area("session")?.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function read_local_json<T>(key: string, fallback: T): T {
  const raw = read_local(key);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return fallback;
  }
}
