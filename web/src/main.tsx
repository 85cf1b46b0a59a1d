import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { askStartupQuestions } from "./boot/useBoot";
import { installDragRegions } from "./lib/drag";
import { watchMotion } from "./lib/motion";

askStartupQuestions();
installDragRegions();
watchMotion();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
