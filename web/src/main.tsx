import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { anyConsentAcknowledged, askStartupQuestions } from "./boot/useBoot";
import { askSettingsAhead } from "./root/useSettings";
import { askSidebarAhead } from "./shell/Sidebar";
import { installDragRegions } from "./lib/drag";
import { watchMotion } from "./lib/motion";

askStartupQuestions();
askSettingsAhead();
// Someone who went through onboarding before all but surely lands in the main
// shell: its sidebar's reads go out with the start-up questions.
if (anyConsentAcknowledged()) askSidebarAhead();
installDragRegions();
watchMotion();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
