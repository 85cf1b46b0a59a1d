import { ChevronLeft, ChevronRight, PanelLeft } from "lucide-react";
import { BackendLogo } from "../components/BackendLogo";
import { Button, Tip, cx } from "../components/ui";
import type { ChatMessage } from "../chat/messages";
import { chatTitle, skillDisplayName, viewLabel } from "../nav/labels";
import type { ViewKind } from "../nav/viewKind";
import { shortcut } from "../lib/platform";
import type { BackendId } from "../bridge/records";
import { rowKind, rowOf } from "../views/registry";

export interface HeaderProps {
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  canBack: boolean;
  canForward: boolean;
  onBack: () => void;
  onForward: () => void;
  view: ViewKind;
  messages: readonly ChatMessage[];
  selectedBackend: BackendId;
}

function Title({ view, messages, selectedBackend }: Pick<HeaderProps, "view" | "messages" | "selectedBackend">) {
  switch (view.kind) {
    case "chat":
      if (messages.length === 0) return null;
      return (
        <>
          <BackendLogo backend={selectedBackend} />
          <span className="truncate">{chatTitle(messages)}</span>
        </>
      );
    case "skill-detail":
      return <Detail view={view} name={skillDisplayName(view.name)} />;
    case "artifact-detail":
      return <Detail view={view} name={view.title} />;
    default:
      return <span>{viewLabel(view)}</span>;
  }
}

/** A detail's title: its list's label, a slash and its own name. */
function Detail({ view, name }: { view: ViewKind; name: string }) {
  return (
    <>
      <span className="text-muted">{rowOf(rowKind(view)).label}</span>
      <span className="text-muted">/</span>
      <span className="truncate">{name}</span>
    </>
  );
}

export function Header(p: HeaderProps) {
  return (
    <header data-drag-region className="flex h-11 shrink-0 items-center gap-1 border-b border-line px-2">
      <div className={cx("flex items-center gap-1 transition-[margin] duration-200", !p.sidebarOpen && "ml-20")}>
        <Tip label={<span>Toggle sidebar <span className="text-muted">{shortcut("B")}</span></span>}>
          <Button size="icon" aria-label="Toggle sidebar" onClick={p.onToggleSidebar}>
            <PanelLeft className="h-4 w-4" />
          </Button>
        </Tip>
        <Tip label={`Back (${shortcut("[")})`}>
          <Button size="icon" aria-label="Back" disabled={!p.canBack} onClick={p.onBack}>
            <ChevronLeft className="h-4 w-4" />
          </Button>
        </Tip>
        <Tip label={`Forward (${shortcut("]")})`}>
          <Button size="icon" aria-label="Forward" disabled={!p.canForward} onClick={p.onForward}>
            <ChevronRight className="h-4 w-4" />
          </Button>
        </Tip>
      </div>
      <div data-testid="header-title" className="ml-2 flex min-w-0 items-center gap-2 text-sm font-medium text-fg">
        <Title view={p.view} messages={p.messages} selectedBackend={p.selectedBackend} />
      </div>
    </header>
  );
}
