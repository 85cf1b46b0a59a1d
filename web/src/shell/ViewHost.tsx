import { lazy, Suspense, useState, type ComponentType, type LazyExoticComponent } from "react";
import { ChatView, type ChatViewProps } from "../chat/ChatView";
import { viewKey, viewLabel } from "../nav/labels";
import type { ViewKind } from "../nav/viewKind";
import { VIEWS, rowKind, type MenuView, type ViewEntryProps, type ViewNav } from "../views/registry";
import { ViewErrorBoundary } from "./ErrorBoundaries";

// A failed load is forgotten, so the next attempt ("Try again", or opening the
// view later) fetches the chunk afresh.
const cache = new Map<MenuView, LazyExoticComponent<ComponentType<ViewEntryProps>>>();
function lazyView(kind: MenuView) {
  let c = cache.get(kind);
  if (!c) {
    c = lazy(() =>
      VIEWS[kind].load().catch((e) => {
        cache.delete(kind);
        throw e;
      }),
    );
    cache.set(kind, c);
  }
  return c;
}

/** The current view inside its error boundary; a detail comes with its list's chunk. */
export function ViewHost({
  view,
  nav,
  chatProps,
  onBackToChat,
}: {
  view: ViewKind;
  nav: ViewNav;
  chatProps: ChatViewProps;
  onBackToChat: () => void;
}) {
  const [, setRetries] = useState(0);
  const key = viewKey(view);
  const retry = () => setRetries((n) => n + 1);
  const kind = rowKind(view);
  let body;
  if (kind === "chat") body = <ChatView {...chatProps} />;
  else {
    const View = lazyView(kind);
    body = (
      <Suspense fallback={<div className="p-6 text-sm text-muted">Loading…</div>}>
        <View view={view} nav={nav} />
      </Suspense>
    );
  }
  return (
    <ViewErrorBoundary key={key} viewKey={key} label={viewLabel(view)} onBackToChat={onBackToChat} onRetry={retry}>
      {body}
    </ViewErrorBoundary>
  );
}
