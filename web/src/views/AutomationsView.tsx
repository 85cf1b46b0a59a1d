import { AutomationsView as View } from "./automations/AutomationsView";
import type { ViewProps } from "./types";

export default function AutomationsView({ onOpenChat, onOpenSession }: ViewProps) {
  return <View onOpenChat={onOpenChat} onOpenSession={onOpenSession} />;
}
