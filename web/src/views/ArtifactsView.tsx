import { NotAvailable } from "../components/ui";
import type { ViewProps } from "./types";

export default function ArtifactsView(_props: ViewProps) {
  return <NotAvailable title="Artifacts" />;
}
