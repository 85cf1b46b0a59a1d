import { ArtifactDetailPane, ArtifactsCatalog } from "./artifacts/ArtifactsScreen";
import type { ViewProps } from "./types";

export default function ArtifactsView(props: ViewProps) {
  if (props.view.kind === "artifact-detail") {
    return (
      <ArtifactDetailPane
        slug={props.view.slug}
        fullscreen
        showHeader={false}
        onClose={props.onCloseDetail}
        onOpenChat={props.onOpenChat}
      />
    );
  }
  return <ArtifactsCatalog onSelectArtifact={props.onSelectArtifact} onOpenChat={props.onOpenChat} />;
}
