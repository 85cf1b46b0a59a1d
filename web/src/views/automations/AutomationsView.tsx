// The automations list: state and recent runs of every automation, pause and
// resume, run now, a fresh session, delete, keep-awake, and the templates that
// open a chat in which the agent sets a new automation up.
import { useEffect, useMemo, useState } from "react";
import { DropdownMenu, Tabs } from "radix-ui";
import { Coffee, Ellipsis, Info, Pause, Play, Plus, Search } from "lucide-react";
import { errorText, invoke, type Automation, type BackendId, type SkillRecord } from "../../bridge";
import { useListen } from "../../bridge/useListen";
import { useNative } from "../../bridge/useNative";
import { Button, DotFile, Input, MenuContent, MenuItem, RecordFault, Spinner, Tip, cx } from "../../components/ui";
import { useKeepAwake } from "../../lib/useKeepAwake";
import { useNow } from "../../lib/useNow";
import { isMac } from "../../lib/platform";
import type { ViewEntryProps } from "../registry";
import { templateIcon } from "../templateIcons";
import { humanizeCron } from "./cron";
import { DisclaimersDialog } from "./Disclaimers";
import {
  DETAILS_PREVIEW,
  ageText,
  collapseCut,
  filterAutomations,
  isRunning,
  lastOutputText,
  needsAttention,
  orderAutomations,
  runOutputText,
  templateSummary,
  templatesOf,
  type Tab,
} from "./model";
import { CREATE_AUTOMATION_PROMPT, templateDisplayName, templatePrompt } from "./templates";


/** The list a read answered; anything else, a failure included, is empty. */
const asList = <T,>(read: Promise<T[]>): Promise<T[]> => read.then((l) => (Array.isArray(l) ? l : []), () => []);

function keepAwakeTexts(mac: boolean) {
  return mac
    ? {
        tip: "Keep your Mac awake while plugged in so automations keep firing with the lid closed.",
        stop: "Stop keeping Mac awake while plugged in",
      }
    : {
        tip: "Keep this computer awake so automations keep firing with the lid closed.",
        stop: "Stop keeping this computer awake",
      };
}

// One empty list for a damaged file: a fresh [] on every render would restart
// the clock effect below on every render.
const NO_AUTOMATIONS: Automation[] = [];

export default function AutomationsView({ nav }: ViewEntryProps) {
  const { openChat: onOpenChat, openSession: onOpenSession } = nav;
  // A definitions file that cannot be read is said, with why; the list is then empty.
  const automations = useNative(() => invoke("list_automations").then((l) => (Array.isArray(l) ? l : [])), []);
  const skillList = useNative(() => asList(invoke("list_skills")), []);
  const fault = automations.error === undefined ? undefined : errorText(automations.error, "unknown error");
  const list = fault === undefined ? automations.value : NO_AUTOMATIONS;
  const skills = skillList.value;
  const reload = automations.reload;
  const [runningId, setRunningId] = useState<string | null>(null);
  const keepAwake = useKeepAwake();
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<Tab>("all");
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [disclaimers, setDisclaimers] = useState(false);
  // Ages and the "new result" mark move with the clock (not while hidden).
  const [now, setNow] = useNow();

  useListen("automation-event", () => reload());

  // A fresh clock for every list that arrives, so marks match the records.
  useEffect(() => setNow(Date.now()), [list, runningId, setNow]);

  const rows = useMemo(
    () => (list ? filterAutomations(orderAutomations(list, runningId, now), tab, search) : []),
    [list, runningId, now, tab, search],
  );
  const templates = useMemo(() => (skills ? templatesOf(skills) : undefined), [skills]);

  const afterSuccess = (call: Promise<unknown>) => call.then(reload, () => {});

  const toggle = (a: Automation) => afterSuccess(invoke("save_automation", { automation: { ...a, enabled: !a.enabled } }));
  const remove = (a: Automation) => afterSuccess(invoke("delete_automation", { id: a.id }));
  const fresh = (a: Automation) => afterSuccess(invoke("reset_automation_session", { id: a.id }));
  const runNow = (a: Automation) => {
    setRunningId(a.id);
    invoke("run_automation_now", { id: a.id })
      .catch(() => {})
      .finally(() => {
        setRunningId(null);
        reload();
      });
  };

  const toggleDetails = (id: string) =>
    setOpen((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const awake = keepAwake.enabled;
  const awakeTexts = keepAwakeTexts(isMac());

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-5 px-4 py-6 sm:px-6" data-testid="automations-view">
      <header className="flex items-center gap-2">
        <h1 className="text-xl font-semibold text-fg">Automations</h1>
        <Tip label="Automation Templates Disclaimers">
          <Button
            size="icon"
            aria-label="Automation Templates Disclaimers"
            onClick={() => setDisclaimers(true)}
            className="text-muted"
          >
            <Info className="h-4 w-4" />
          </Button>
        </Tip>
        <Button variant="primary" size="sm" className="ml-auto" onClick={() => onOpenChat(CREATE_AUTOMATION_PROMPT)}>
          <Plus className="h-4 w-4" />
          Create
        </Button>
      </header>

      {fault !== undefined && (
        <RecordFault title="The automations file could not be read, so no automation runs." fault={fault} testId="automations-fault">
          It was left as it is: repair or remove <DotFile name="automations.json" /> and the list comes back.
        </RecordFault>
      )}

      {!list ? (
        <div className="flex flex-col gap-3" data-testid="automations-loading" aria-busy="true">
          <div className="h-9 animate-pulse rounded-md bg-panel" />
          {[0, 1, 2].map((i) => (
            <div key={i} className="h-14 animate-pulse rounded-lg bg-panel" />
          ))}
        </div>
      ) : (
        <>
          <div className="relative">
            <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted" />
            <Input
              type="search"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder="Search automations"
              aria-label="Search automations"
              className="pl-9 pr-11 placeholder:text-muted"
            />
            {awake !== undefined && (
              <div className="absolute right-1 top-1/2 -translate-y-1/2">
                <Tip label={awakeTexts.tip} side="left">
                  <Button
                    size="icon"
                    data-testid="keep-awake-toggle"
                    aria-pressed={awake}
                    aria-label={awake ? awakeTexts.stop : awakeTexts.tip}
                    disabled={keepAwake.busy}
                    onClick={() => void keepAwake.change(!awake)}
                    className={awake ? "text-brand" : "text-muted"}
                  >
                    {keepAwake.busy ? <Spinner /> : <Coffee className="h-4 w-4" fill={awake ? "currentColor" : "none"} />}
                  </Button>
                </Tip>
              </div>
            )}
          </div>

          {list.length > 0 && (
            <Tabs.Root value={tab} onValueChange={(v) => setTab(v as Tab)}>
              <Tabs.List aria-label="Filter automations" className="flex gap-1 border-b border-line">
                {(
                  [
                    ["all", "All"],
                    ["active", "Active"],
                    ["paused", "Paused"],
                  ] as const
                ).map(([v, label]) => (
                  <Tabs.Trigger
                    key={v}
                    value={v}
                    className="-mb-px border-b-2 border-transparent px-3 py-1.5 text-sm text-muted data-[state=active]:border-brand data-[state=active]:text-fg"
                  >
                    {label}
                  </Tabs.Trigger>
                ))}
              </Tabs.List>
            </Tabs.Root>
          )}

          {list.length > 0 &&
            (rows.length === 0 ? (
              <p className="py-6 text-center text-sm text-muted">No automations match your search.</p>
            ) : (
              <ul className="flex flex-col gap-2" data-testid="automation-list">
                {rows.map((a) => (
                  <Row
                    key={a.id}
                    a={a}
                    now={now}
                    running={isRunning(a, runningId)}
                    attention={needsAttention(a, runningId, now)}
                    detailsOpen={open.has(a.id)}
                    onOpenSession={onOpenSession}
                    onToggle={() => toggle(a)}
                    onRunNow={() => runNow(a)}
                    onDetails={() => toggleDetails(a.id)}
                    onFresh={() => fresh(a)}
                    onDelete={() => remove(a)}
                  />
                ))}
              </ul>
            ))}

          <TemplateSection templates={templates} compact={list.length === 0} onOpenChat={onOpenChat} />
        </>
      )}

      <DisclaimersDialog open={disclaimers} onOpenChange={setDisclaimers} />
    </div>
  );
}

function Row({
  a,
  now,
  running,
  attention,
  detailsOpen,
  onOpenSession,
  onToggle,
  onRunNow,
  onDetails,
  onFresh,
  onDelete,
}: {
  a: Automation;
  now: number;
  running: boolean;
  attention: boolean;
  detailsOpen: boolean;
  onOpenSession?: (sessionId: string, backend: BackendId) => void;
  onToggle: () => void;
  onRunNow: () => void;
  onDetails: () => void;
  onFresh: () => void;
  onDelete: () => void;
}) {
  const clickable = !!a.sessionId && !!onOpenSession;
  const failed = a.lastStatus === "error";
  const schedule = humanizeCron(a.cron);
  const subtitle = failed
    ? "Last run failed"
    : running
      ? "Running now"
      : attention
        ? `New result · ${schedule}`
        : schedule;
  const dot = failed ? "bg-danger" : running ? "bg-brand zz-pulse" : attention ? "bg-brand" : null;
  const name = (
    <>
      <span className="flex min-w-0 items-center gap-2">
        <span data-testid="row-name" className="truncate text-sm font-medium text-fg">{a.name}</span>
        {dot && <span data-testid="row-dot" className={cx("h-2 w-2 shrink-0 rounded-full", dot)} />}
      </span>
      <span className={cx("block truncate text-xs", failed ? "text-danger" : "text-muted")}>{subtitle}</span>
    </>
  );
  return (
    <li
      data-testid="automation-row"
      data-id={a.id}
      data-enabled={a.enabled}
      className="rounded-lg border border-line bg-panel/60"
    >
      <div className={cx("flex items-center gap-3 px-3 py-2.5", !a.enabled && "opacity-55")}>
        <button
          type="button"
          aria-label={running ? "Running" : a.enabled ? "Pause automation" : "Resume automation"}
          disabled={running}
          onClick={onToggle}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full border border-line text-fg hover:bg-accent disabled:opacity-60"
        >
          {running ? <Spinner /> : a.enabled ? <Pause className="h-3.5 w-3.5" /> : <Play className="h-3.5 w-3.5" />}
        </button>
        {clickable ? (
          <button
            type="button"
            data-testid="row-open"
            className="min-w-0 flex-1 rounded text-left hover:opacity-80"
            onClick={() => onOpenSession!(a.sessionId!, a.backend as BackendId)}
          >
            {name}
          </button>
        ) : (
          <div className="min-w-0 flex-1">{name}</div>
        )}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <Button size="icon" aria-label="More options" className="shrink-0 text-muted">
              <Ellipsis className="h-4 w-4" />
            </Button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <MenuContent align="end" sideOffset={4} className="min-w-40">
              <MenuItem disabled={running} onSelect={onRunNow}>
                Run now
              </MenuItem>
              <MenuItem onSelect={onDetails}>
                {detailsOpen ? "Hide details" : "View details"}
              </MenuItem>
              {clickable && (
                <MenuItem onSelect={onFresh}>
                  Start fresh
                </MenuItem>
              )}
              <DropdownMenu.Separator className="my-1 h-px bg-line" />
              <MenuItem danger onSelect={onDelete}>
                Delete
              </MenuItem>
            </MenuContent>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      {detailsOpen && <Details a={a} now={now} />}
    </li>
  );
}

const RUN_DOT: Record<string, string> = { success: "bg-emerald-500", error: "bg-red-500" };

function Details({ a, now }: { a: Automation; now: number }) {
  const runs = Array.isArray(a.recentRuns) ? [...a.recentRuns].reverse() : [];
  const output = runs.length === 0 ? lastOutputText(a) : null;
  return (
    <div className="flex flex-col gap-3 border-t border-line px-3 py-3" data-testid="automation-details">
      <pre className="max-h-40 overflow-auto whitespace-pre-wrap break-words rounded-md bg-bg p-2 font-sans text-xs text-fg">
        {a.body}
      </pre>
      {output !== null && (
        <p data-testid="details-output" className={cx("break-words text-xs", a.lastStatus === "error" ? "text-danger" : "text-muted")}>
          {collapseCut(output, DETAILS_PREVIEW)}
        </p>
      )}
      {runs.length > 0 && (
        <ul className="flex flex-col gap-1.5" data-testid="recent-runs">
          {runs.map((r, i) => {
            const out = runOutputText(r.output, r.status);
            return (
              <li key={`${r.at}-${i}`} className="flex items-start gap-2 text-xs" data-testid="recent-run">
                <span className={cx("mt-1 h-2 w-2 shrink-0 rounded-full", RUN_DOT[r.status] ?? "bg-zinc-400")} data-status={r.status} />
                <span className="shrink-0 text-muted">{ageText(r.at, now)}</span>
                {out !== null && <span className="min-w-0 break-words text-fg">{out}</span>}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function TemplateSection({
  templates,
  compact,
  onOpenChat,
}: {
  templates: SkillRecord[] | undefined;
  compact: boolean;
  onOpenChat: (prompt: string) => void;
}) {
  if (templates && templates.length === 0) return null;
  return (
    <section className={cx("flex flex-col gap-2", !compact && "mt-2 border-t border-line pt-5")} data-testid="template-section">
      <h2 className="text-sm font-semibold text-fg">Build or start from a template</h2>
      {!templates ? (
        <div className="flex flex-col gap-2" aria-busy="true">
          {[0, 1, 2].map((i) => (
            <div key={i} className="h-14 animate-pulse rounded-lg bg-panel" />
          ))}
        </div>
      ) : (
        <ul className={cx("grid gap-2", !compact && "sm:grid-cols-2")}>
          {templates.map((t) => {
            const Icon = templateIcon(t.name);
            const summary = templateSummary(t);
            return (
              <li key={t.name}>
                <button
                  type="button"
                  data-testid="template-row"
                  data-name={t.name}
                  onClick={() => onOpenChat(templatePrompt(t))}
                  className="flex h-full w-full items-start gap-3 rounded-lg border border-line bg-panel/60 px-3 py-2.5 text-left hover:bg-accent"
                >
                  <span className="mt-0.5 flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-brand/15 text-brand">
                    <Icon className="h-4 w-4" />
                  </span>
                  <span className="min-w-0">
                    <span className="block text-sm font-medium text-fg">{templateDisplayName(t)}</span>
                    {summary && <span className="line-clamp-2 text-xs text-muted">{summary}</span>}
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
