import { NotAvailable } from "../components/ui";
import type { ViewProps } from "./types";

export default function WalletsView(_props: ViewProps) {
  return <NotAvailable title="Wallets" />;
}
