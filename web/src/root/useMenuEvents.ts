// What the application menu asks of the page.
import { openUrl } from "../bridge/shell";
import { useListen } from "../bridge/useListen";
import { isMenuView } from "../views/registry";
import type { Navigation } from "./useNavigation";

export function useMenuEvents(nav: Navigation, togglePalette: () => void) {
  useListen("menu:command_palette", togglePalette);
  useListen("menu:preferences", () => nav.setView({ kind: "settings" }));
  useListen("menu:new_chat", () => nav.newChatEntry());
  useListen("menu:view", (e) => {
    const v = e.payload;
    if (v === "chat") nav.newChatEntry();
    else if (isMenuView(v)) nav.setView({ kind: v });
  });
  useListen("menu:nav", (e) => {
    if (e.payload === "back") nav.goBack();
    else if (e.payload === "forward") nav.goForward();
  });
  useListen("menu:open_url", (e) => {
    if (typeof e.payload === "string") openUrl(e.payload).catch(() => {});
  });
}
