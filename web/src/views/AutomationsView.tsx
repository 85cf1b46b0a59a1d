import { NotAvailable } from "../components/ui";
import type { ViewProps } from "./types";

export default function AutomationsView(_props: ViewProps) {
  return <NotAvailable title="Automations" />;
}
