import { lazy, Suspense, useState, type ComponentType, type LazyExoticComponent } from "react";
import { viewKey, viewLabel } from "../nav/labels";
import type { MenuView, ViewKind } from "../nav/types";
import type { ViewProps } from "../views/types";
import { ViewErrorBoundary } from "./ErrorBoundaries";
import { ChatView, type ChatViewProps } from "./ChatView";

type Loader = () => Promise<{ default: ComponentType<ViewProps> }>;

// Every view but the chat is its own chunk, fetched the first time it is shown;
// a detail view comes with its list's chunk.
const LOADERS: Record<MenuView, Loader> = {
  skills: () => import("../views/SkillsView"),
  artifacts: () => import("../views/ArtifactsView"),
  automations: () => import("../views/AutomationsView"),
  wallets: () => import("../views/WalletsView"),
  settings: () => import("../views/SettingsView"),
};

function chunkOf(v: Exclude<ViewKind, { kind: "chat" }>): MenuView {
  if (v.kind === "skill-detail") return "skills";
  if (v.kind === "artifact-detail") return "artifacts";
  return v.kind;
}

// A failed load is forgotten, so the next attempt ("Try again", or opening the
// view later) fetches the chunk afresh.
const cache = new Map<MenuView, LazyExoticComponent<ComponentType<ViewProps>>>();
function lazyView(chunk: MenuView) {
  let c = cache.get(chunk);
  if (!c) {
    c = lazy(() =>
      LOADERS[chunk]().catch((e) => {
        cache.delete(chunk);
        throw e;
      }),
    );
    cache.set(chunk, c);
  }
  return c;
}

export function ViewHost({
  view,
  viewProps,
  chatProps,
  onBackToChat,
}: {
  view: ViewKind;
  viewProps: ViewProps;
  chatProps: ChatViewProps;
  onBackToChat: () => void;
}) {
  const [, setRetries] = useState(0);
  const key = viewKey(view);
  const retry = () => setRetries((n) => n + 1);
  let body;
  if (view.kind === "chat") body = <ChatView {...chatProps} />;
  else {
    const View = lazyView(chunkOf(view));
    body = (
      <Suspense fallback={<div className="p-6 text-sm text-muted">Loading…</div>}>
        <View {...viewProps} />
      </Suspense>
    );
  }
  return (
    <ViewErrorBoundary key={key} viewKey={key} label={viewLabel(view)} onBackToChat={onBackToChat} onRetry={retry}>
      {body}
    </ViewErrorBoundary>
  );
}
