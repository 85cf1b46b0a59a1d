import { NotAvailable } from "../components/ui";
import type { ViewProps } from "./types";

export default function SkillsView(_props: ViewProps) {
  return <NotAvailable title="Skills" />;
}
