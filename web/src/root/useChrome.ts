// The window's own furniture: the command palette and the sidebar.
import { useCallback, useState } from "react";

function writeSidebarCookie(open: boolean) {
  document.cookie = `sidebar_state=${open ? "true" : "false"}; path=/; max-age=604800`;
}

export function useChrome() {
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const togglePalette = useCallback(() => setPaletteOpen((o) => !o), []);
  const toggleSidebar = useCallback(() => {
    setSidebarOpen((o) => {
      writeSidebarCookie(!o);
      return !o;
    });
  }, []);
  return { paletteOpen, setPaletteOpen, togglePalette, sidebarOpen, toggleSidebar };
}
