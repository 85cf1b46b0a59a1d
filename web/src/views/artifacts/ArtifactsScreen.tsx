import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Maximize2, Minimize2, Sparkles, X } from "lucide-react";
import { errorText, invoke } from "../../bridge";
import { openUrl } from "../../bridge/shell";
import type { Artifact } from "../../bridge/records";
import { Button } from "../../components/ui";
import { ErrorBox } from "../../dialogs/Dialog";
import {
  CatalogCard,
  CatalogCtaCard,
  CatalogGrid,
  CatalogHero,
  CatalogPlaceholders,
  CatalogSectionLabel,
  CatalogTabs,
  bucketGradient,
  useFirstScreen,
} from "../catalog/CatalogHero";
import { BUILD_ARTIFACT_PROMPT, HERO_COVER_SLUGS, artifactFeatures, artifactIcon, filterArtifacts } from "./artifacts";
import {
  FRAME_SANDBOX,
  GestureGate,
  frameDocument,
  handleFrameMessage,
  heroTarget,
  isBuiltinArtifact,
  newGestureKey,
  type ResultMessage,
} from "./bridge";

export interface ArtifactsCatalogProps {
  onSelectArtifact: (a: { slug: string; title: string }) => void;
  onOpenChat: (text: string) => void;
}

export function ArtifactsCatalog({ onSelectArtifact, onOpenChat }: ArtifactsCatalogProps) {
  const [list, setList] = useState<Artifact[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [covers, setCovers] = useState<Record<string, string>>({});
  useEffect(() => {
    let live = true;
    invoke("list_artifacts").then(
      (l) => live && setList(Array.isArray(l) ? l : []),
      (e) => live && setError(errorText(e, "Failed to load artifacts")),
    );
    for (const slug of HERO_COVER_SLUGS) {
      invoke("read_artifact_cover", { slug }).then(
        (url) => {
          if (live && typeof url === "string" && url !== "") setCovers((c) => ({ ...c, [slug]: url }));
        },
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, []);
  const features = useMemo(() => artifactFeatures(covers), [covers]);
  const builtin = useMemo(() => (list ?? []).filter((a) => a.source === "corvane"), [list]);
  const user = useMemo(() => (list ?? []).filter((a) => a.source === "user"), [list]);

  const onHero = (prompt: string) => {
    const t = heroTarget(prompt, list);
    if ("open" in t) onSelectArtifact({ slug: t.open.name, title: t.open.title });
    else onOpenChat(t.chat);
  };

  const cards = (items: readonly Artifact[]) => <ArtifactCards items={items} onSelectArtifact={onSelectArtifact} />;

  return (
    <div className="h-full overflow-y-auto" data-testid="artifacts-view">
      <div className="mx-auto max-w-6xl space-y-6 p-6">
        {error && <ErrorBox>{error}</ErrorBox>}
        {!list ? (
          <CatalogPlaceholders count={6} />
        ) : (
          <>
            <CatalogHero features={features} onCtaClick={onHero} />
            <CatalogTabs
              showSearch
              searchPlaceholder="Search artifacts…"
              tabs={[
                {
                  key: "builtin",
                  label: "By Corvane",
                  count: builtin.length,
                  content: (q: string) => (
                    <div className="space-y-3">
                      <CatalogSectionLabel label="Featured" />
                      {cards(filterArtifacts(builtin, q))}
                    </div>
                  ),
                },
                {
                  key: "user",
                  label: "Yours",
                  count: user.length,
                  content: (q: string) =>
                    user.length === 0 ? (
                      <CatalogGrid maxCols={3}>
                        <CatalogCtaCard
                          icon={Sparkles}
                          title="Build your own artifact"
                          description="Describe the dashboard or form you want — I'll build it for you."
                          onClick={() => onOpenChat(BUILD_ARTIFACT_PROMPT)}
                        />
                      </CatalogGrid>
                    ) : (
                      cards(filterArtifacts(user, q))
                    ),
                },
              ]}
            />
          </>
        )}
      </div>
    </div>
  );
}

function ArtifactCards({
  items,
  onSelectArtifact,
}: {
  items: readonly Artifact[];
  onSelectArtifact: (a: { slug: string; title: string }) => void;
}) {
  const shown = useFirstScreen(items);
  if (items.length === 0) return <p className="py-6 text-center text-sm text-muted">No artifacts match this filter.</p>;
  return (
    <CatalogGrid maxCols={3}>
      {shown.map((a) => (
        <CatalogCard
          key={a.name}
          slug={a.name}
          coverSlug={a.name}
          title={a.title}
          description={a.description}
          icon={artifactIcon(a.name)}
          gradient={bucketGradient(a.source === "user" ? "user" : "builtin")}
          cta="open"
          onClick={() => onSelectArtifact({ slug: a.name, title: a.title })}
        />
      ))}
    </CatalogGrid>
  );
}

export interface ArtifactDetailPaneProps {
  slug: string;
  onClose: () => void;
  onToggleFullscreen?: () => void;
  fullscreen: boolean;
  showHeader?: boolean;
  /** A new chat with the text: sent, or (`draft`) left in its composer for the user to send. */
  onOpenChat: (text: string, opts?: { draft?: boolean }) => void;
}

/** One artifact in a sandboxed frame, with the message bridge to the tool service. */
export function ArtifactDetailPane({
  slug,
  onClose,
  onToggleFullscreen,
  fullscreen,
  showHeader = true,
  onOpenChat,
}: ArtifactDetailPaneProps) {
  // A user's own artifact gets a fresh gesture key with each document.
  const [doc, setDoc] = useState<{ slug: string; html: string; gestureKey?: string } | null>(null);
  const [error, setError] = useState<{ slug: string; text: string } | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);

  useEffect(() => {
    let live = true;
    setDoc(null);
    setError(null);
    invoke("read_artifact", { name: slug }).then(
      (html) =>
        live && setDoc({ slug, html: String(html), gestureKey: isBuiltinArtifact(slug) ? undefined : newGestureKey() }),
      (e) => live && setError({ slug, text: typeof e === "string" ? e : errorTextOf(e) }),
    );
    return () => {
      live = false;
    };
  }, [slug]);

  const shown = doc && doc.slug === slug ? doc : null;
  // One gate per document of a user's artifact, whatever else renders anew.
  const gestureKey = shown?.gestureKey;
  const gate = useMemo(() => (gestureKey === undefined ? null : new GestureGate(gestureKey)), [gestureKey]);
  // Listen before the frame can speak: a layout effect runs in the same task as
  // the commit that inserts the frame, while a passive effect may run after the
  // frame's scripts on a slow machine, and their first calls would be lost.
  useLayoutEffect(() => {
    if (!shown) return;
    const reply = (message: ResultMessage) => frame.current?.contentWindow?.postMessage(message, "*");
    // While the user works in the frame, the page's focus is on the frame element.
    const frameFocused = () => document.hasFocus() && document.activeElement === frame.current;
    const onMessage = (ev: MessageEvent) => {
      // Only the frame shown here speaks for the artifact; its window is the one test.
      const own = frame.current?.contentWindow;
      if (!own || ev.source !== own) return;
      handleFrameMessage(ev.data, {
        // A user's artifact never sends a prompt: the user reads it and sends it.
        openChat: gate ? (prompt) => onOpenChat(prompt, { draft: true }) : (prompt) => onOpenChat(prompt),
        openUrl: (href) => openUrl(href),
        // The tool's answer is `data`; whether it came from the cache is not the artifact's business.
        callTool: (tool, params) => invoke("corvane_api_artifact", { slug, args: { tool, params } }).then((r) => r?.data),
        reply,
        gestures: gate
          ? { note: (m) => gate.note(m, performance.now()), mayAct: () => gate.take(performance.now(), frameFocused()) }
          : undefined,
      });
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [shown, slug, onOpenChat, gate]);

  const err = error && error.slug === slug ? error.text : null;
  return (
    <div className="flex h-full flex-col" data-testid="artifact-detail">
      {showHeader && (
        <div className="flex items-center justify-end gap-1 border-b border-line px-3 py-2">
          {onToggleFullscreen && (
            <Button size="icon" title={fullscreen ? "Exit full screen" : "Full screen"} aria-label={fullscreen ? "Exit full screen" : "Full screen"} onClick={onToggleFullscreen}>
              {fullscreen ? <Minimize2 className="h-4 w-4" /> : <Maximize2 className="h-4 w-4" />}
            </Button>
          )}
          <Button size="icon" title="Close artifact" aria-label="Close artifact" onClick={onClose}>
            <X className="h-4 w-4" />
          </Button>
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        {err !== null ? (
          <div className="p-6">
            <ErrorBox>Failed to load artifact: {err}</ErrorBox>
          </div>
        ) : shown ? (
          <iframe
            key={slug}
            ref={frame}
            title={slug}
            sandbox={FRAME_SANDBOX}
            srcDoc={frameDocument(shown.html, shown.gestureKey)}
            className="absolute inset-0 h-full w-full border-0 bg-white"
          />
        ) : (
          <div className="m-6 h-64 animate-pulse rounded-xl bg-panel" data-testid="artifact-placeholder" />
        )}
      </div>
    </div>
  );
}

function errorTextOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
