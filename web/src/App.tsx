import { BootSplash } from "./boot/BootSplash";

export function App() {
  return <BootSplash message="Booting…" />;
}
