import { useSyncExternalStore } from "react";
import { update_store, type UpdateState, type UpdateStore } from "./updateState";

// The shared update state, re-read whenever it is replaced.
export function useUpdateState(store: UpdateStore = update_store): UpdateState {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
