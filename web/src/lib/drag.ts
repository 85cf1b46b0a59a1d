import { startDragging } from "../bridge/shell";

/**
 * The window has no title bar of its own: a primary-button press on an element
 * marked `data-drag-region` (and not on a control inside it) moves the window.
 */
export function installDragRegions(): void {
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.defaultPrevented) return;
    const target = e.target as Element | null;
    if (!target?.closest) return;
    const region = target.closest("[data-drag-region]");
    if (!region) return;
    if (target.closest("button, a, input, textarea, select, [role=button], [role=menuitem], [data-no-drag]") ) return;
    startDragging().catch(() => {});
  });
}
