// A modal dialog holds keyboard focus: focus moves into it when it opens, Tab and Shift+Tab go round
// inside it, and focus returns where it was when it closes. With dialogs stacked, the newest holds it.

import { useEffect, type RefObject } from "react";

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]';

const stack: HTMLElement[] = [];

function reachable(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || el.closest("[hidden], [inert]")) return false;
  // Inside a closed disclosure only its summary can take focus.
  const details = el.parentElement?.closest("details");
  if (details && !details.open && !(el.tagName === "SUMMARY" && el.parentElement === details)) return false;
  return getComputedStyle(el).display !== "none" && getComputedStyle(el).visibility !== "hidden";
}

export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(reachable);
}

export function useDialogFocus(ref: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    const before = document.activeElement as HTMLElement | null;
    stack.push(root);
    (tabbables(root)[0] ?? root).focus({ preventScroll: true });

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || stack[stack.length - 1] !== root) return;
      e.preventDefault();
      const list = tabbables(root);
      if (list.length === 0) {
        root.focus();
        return;
      }
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
      list[next].focus();
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      stack.splice(stack.indexOf(root), 1);
      if (before && before.isConnected) before.focus({ preventScroll: true });
    };
  }, [ref]);
}
