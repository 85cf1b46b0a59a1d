import type { BackendId, Settings, SkillRecord } from "../bridge/types";
import type { Backends } from "../boot/backends";
import type { ViewKind } from "../nav/types";

/** What the shell gives every lazily loaded view; each view uses its part. */
export interface ViewProps {
  view: ViewKind;
  selectedBackend: BackendId;
  onOpenChat: (prompt: string) => void;
  // skills, skill-detail
  onSelectSkill: (name: string) => void;
  onCloseDetail: () => void;
  onTrySkill: (skill: SkillRecord) => void;
  // automations
  onOpenSession: (id: string, backend: BackendId) => void;
  // artifacts
  onSelectArtifact: (a: { slug: string; title: string }) => void;
  // settings
  /** Each back-end's program installed and signed in. */
  backends: Backends;
  onSignOutBackend: (b: BackendId) => void;
  onSettingsChanged: (s: Settings) => void;
}
