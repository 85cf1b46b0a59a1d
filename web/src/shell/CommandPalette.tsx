import { Command } from "cmdk";
import { Plus } from "lucide-react";
import { useNative } from "../bridge/useNative";
import type { BackendId } from "../bridge/records";
import { listSessions, type StoredSession } from "../bridge/sessions";
import { BackendLogo } from "../components/BackendLogo";
import { Kbd } from "../components/ui";
import { labelOf } from "../boot/backends";
import { useBackends } from "../root/useBackendReadiness";
import { relativeAge } from "../nav/time";
import type { ViewKind } from "../nav/viewKind";
import { shortcut } from "../lib/platform";
import { GO_TO } from "../views/registry";
import { sessionLabel } from "./Sidebar";

export const RECENTS_LIMIT = 12;

export interface PaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  readyBackends: readonly BackendId[];
  onNewChat: (b: BackendId) => void;
  onChangeView: (v: ViewKind) => void;
  onSelectSession: (id: string, backend: BackendId) => void;
}

const item =
  "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-2 text-sm text-fg outline-none data-[selected=true]:bg-accent data-[disabled=true]:opacity-50";
const group =
  "px-1 py-1 [&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:py-1 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:text-muted";

export function CommandPalette(p: PaletteProps) {
  // Fresh recents each time it opens.
  const read = useNative(
    async (): Promise<StoredSession[]> => {
      if (!p.open) return [];
      const l = await listSessions().catch(() => []);
      return l.slice(0, RECENTS_LIMIT);
    },
    [p.open],
  );
  const recents = read.value ?? [];
  const { backends } = useBackends();

  const now = Date.now();
  return (
    <Command.Dialog
      open={p.open}
      onOpenChange={p.onOpenChange}
      label="Command palette"
      overlayClassName="fixed inset-0 z-40 bg-black/40"
      contentClassName="fixed left-1/2 top-[18%] z-50 w-[min(36rem,90vw)] -translate-x-1/2 overflow-hidden rounded-xl border border-line bg-panel shadow-2xl"
    >
      <Command.Input
        placeholder="Search or jump to…"
        className="w-full border-b border-line bg-transparent px-4 py-3 text-sm text-fg outline-none placeholder:text-muted"
      />
      <Command.List className="max-h-[22rem] overflow-y-auto p-1">
        <Command.Empty className="py-6 text-center text-sm text-muted">No matches</Command.Empty>
        <Command.Group heading="Quick actions" className={group}>
          {p.readyBackends.length === 0 ? (
            <Command.Item disabled className={item} value="No backends signed in">
              No backends signed in — sign in from the chat surface
            </Command.Item>
          ) : (
            p.readyBackends.map((b) => (
              <Command.Item key={b} className={item} onSelect={() => p.onNewChat(b)}>
                <Plus className="h-4 w-4 text-muted" />
                New chat with {labelOf(backends, b)}
              </Command.Item>
            ))
          )}
        </Command.Group>
        <Command.Group heading="Go to" className={group}>
          {GO_TO.map(({ kind, row }) => (
            <Command.Item key={kind} className={item} onSelect={() => p.onChangeView({ kind })}>
              <row.icon className="h-4 w-4 text-muted" />
              {row.label}
              {row.shortcut && <Kbd>{shortcut(row.shortcut)}</Kbd>}
            </Command.Item>
          ))}
        </Command.Group>
        {recents.length > 0 && (
          <Command.Group heading="Recents" className={group}>
            {recents.map((s) => (
              <Command.Item
                key={s.id}
                value={`${sessionLabel(s)} ${s.source}`}
                className={item}
                data-testid="recent"
                onSelect={() => p.onSelectSession(s.id, s.source)}
              >
                <BackendLogo backend={s.source} />
                <span className="min-w-0 flex-1 truncate">{sessionLabel(s)}</span>
                <span className="text-xs text-muted">{relativeAge(s.mtime_ms, now)}</span>
              </Command.Item>
            ))}
          </Command.Group>
        )}
      </Command.List>
    </Command.Dialog>
  );
}
