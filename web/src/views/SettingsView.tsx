import { NotAvailable } from "../components/ui";
import type { ViewProps } from "./types";

export default function SettingsView(_props: ViewProps) {
  return <NotAvailable title="Settings" />;
}
