import { startDragging, toggleMaximize } from "../bridge/shell";

const CONTROLS = "button, a, input, textarea, select, [role=button], [role=menuitem], [data-no-drag]";

function inDragRegion(e: MouseEvent): boolean {
  if (e.button !== 0 || e.defaultPrevented) return false;
  const target = e.target as Element | null;
  if (!target?.closest?.("[data-drag-region]")) return false;
  return !target.closest(CONTROLS);
}

/**
 * The window has no title bar of its own: a primary-button press on an element
 * marked `data-drag-region` (and not on a control inside it) moves the window,
 * and a double click there maximises or restores it, as a title bar would.
 */
export function installDragRegions(): void {
  document.addEventListener("mousedown", (e) => {
    if (!inDragRegion(e)) return;
    if (e.detail === 2) toggleMaximize().catch(() => {});
    else startDragging().catch(() => {});
  });
}
