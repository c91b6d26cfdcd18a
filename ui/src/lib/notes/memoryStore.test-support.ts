import type { KeyStore } from "./oldNotebook";

// A local storage whose reads or writes can be refused.
export function memory_store(entries: Record<string, string> = {}, refuse: { reads?: boolean; writes?: boolean } = {}) {
  const map = new Map(Object.entries(entries));
  const store: KeyStore & { map: Map<string, string> } = {
    map,
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (key) => {
      if (refuse.reads) throw new Error("SecurityError: storage is blocked");
      return map.get(key) ?? null;
    },
    setItem: (key, value) => {
      if (refuse.writes) throw new Error("QuotaExceededError");
      map.set(key, value);
    },
  };
  return store;
}
