import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";
import { setTransport } from "../bridge";

afterEach(() => {
  cleanup();
  setTransport(null);
  delete window.webkit;
  localStorage.clear();
});
