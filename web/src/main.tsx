import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "./App";
import { installDragRegions } from "./lib/drag";
import { watchMotion } from "./lib/motion";

installDragRegions();
watchMotion();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
