import type { ViewEntryProps } from "../registry";
import { ArtifactDetailPane, ArtifactsCatalog } from "./ArtifactsScreen";

/** The catalogue, or one artifact full screen. */
export default function ArtifactsView({ view, nav }: ViewEntryProps) {
  if (view.kind === "artifact-detail") {
    return <ArtifactDetailPane slug={view.slug} fullscreen showHeader={false} onClose={nav.back} onOpenChat={nav.openChat} />;
  }
  return (
    <ArtifactsCatalog
      onSelectArtifact={(a) => nav.open({ kind: "artifact-detail", slug: a.slug, title: a.title })}
      onOpenChat={nav.openChat}
    />
  );
}
