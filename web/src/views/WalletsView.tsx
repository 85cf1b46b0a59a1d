import type { ViewProps } from "./types";
import { WalletsScreen } from "./wallets/WalletsScreen";

export default function WalletsView(props: ViewProps) {
  return <WalletsScreen onOpenChat={props.onOpenChat} />;
}
