import type { SkillRecord } from "../bridge/types";
import { SkillsScreen } from "./skills/SkillsScreen";
import type { ViewProps } from "./types";

export default function SkillsView(props: ViewProps) {
  return (
    <SkillsScreen
      selectedName={props.view.kind === "skill-detail" ? props.view.name : null}
      onSelectSkill={(s: SkillRecord) => props.onSelectSkill(s.name)}
      onCloseDetail={props.onCloseDetail}
      onTrySkill={props.onTrySkill}
      onOpenChat={props.onOpenChat}
    />
  );
}
