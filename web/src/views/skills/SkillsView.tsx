import { useEffect, useMemo, useState } from "react";
import { Check, Plus, Wrench } from "lucide-react";
import { errorText, invoke } from "../../bridge";
import { useNative } from "../../bridge/useNative";
import type { SkillRecord } from "../../bridge/records";
import { cx } from "../../components/ui";
import { MarkdownText } from "../../chat/MarkdownText";
import { trySkillMessage } from "../../nav/prompts";
import type { ViewEntryProps } from "../registry";
import { ErrorBox } from "../../dialogs/Dialog";
import {
  CatalogCtaCard,
  CatalogGrid,
  CatalogHero,
  CatalogSectionLabel,
  CatalogTabs,
  bucketGradient,
  useFirstScreen,
  type Bucket,
} from "../catalog/CatalogHero";
import { BUILD_SKILL_PROMPT, SKILL_FEATURES } from "./features";
import { filterSkills, rewriteSkillLinks, skillBucket, skillFiles, skillIcon, skillSummary, skillTitle } from "./skills";

/** The catalogue, or one skill's detail. */
export default function SkillsView({ view, nav }: ViewEntryProps) {
  const selectedName = view.kind === "skill-detail" ? view.name : null;
  const onSelectSkill = (s: SkillRecord) => nav.open({ kind: "skill-detail", name: s.name });
  const onTrySkill = (s: SkillRecord) => nav.openChat(trySkillMessage(s));
  const onOpenChat = nav.openChat;
  const read = useNative(() => invoke("list_skills").then((list) => (Array.isArray(list) ? list : [])), []);
  // A failed read shows its error over an empty catalogue.
  const error = read.error === undefined ? null : errorText(read.error, "Failed to load skills");
  const skills = read.value ?? (error === null ? null : []);

  const selected = selectedName && skills ? skills.find((s) => s.name === selectedName) : undefined;
  return (
    <div className="h-full overflow-y-auto" data-testid="skills-view">
      <div className="mx-auto max-w-6xl space-y-6 p-6">
        {selected ? (
          <SkillDetail skill={selected} />
        ) : (
          <Catalogue skills={skills} error={error} onSelectSkill={onSelectSkill} onTrySkill={onTrySkill} onOpenChat={onOpenChat} />
        )}
      </div>
    </div>
  );
}

function Catalogue({
  skills,
  error,
  onSelectSkill,
  onTrySkill,
  onOpenChat,
}: {
  skills: SkillRecord[] | null;
  error: string | null;
  onSelectSkill: (s: SkillRecord) => void;
  onTrySkill: (s: SkillRecord) => void;
  onOpenChat: (text: string) => void;
}) {
  const buckets = useMemo(() => {
    const b: Record<Bucket, SkillRecord[]> = { builtin: [], template: [], user: [] };
    for (const s of skills ?? []) {
      const k = skillBucket(s);
      if (k) b[k].push(s);
    }
    return b;
  }, [skills]);

  if (error && skills && skills.length === 0) return <ErrorBox>{error}</ErrorBox>;
  if (!skills) {
    return (
      <div className="grid gap-3 sm:grid-cols-2" data-testid="skill-placeholders">
        {Array.from({ length: 4 }, (_, i) => (
          <div key={i} className="h-[76px] animate-pulse rounded-xl bg-panel" />
        ))}
      </div>
    );
  }

  const tiles = (list: readonly SkillRecord[], mark: "added" | "add") => (
    <SkillTiles list={list} mark={mark} onSelectSkill={onSelectSkill} onTrySkill={onTrySkill} />
  );

  return (
    <>
      <CatalogHero features={SKILL_FEATURES} onCtaClick={onOpenChat} />
      <CatalogTabs
        showSearch
        searchPlaceholder="Search skills…"
        tabs={[
          {
            key: "builtin",
            label: "By Corvane",
            count: buckets.builtin.length,
            content: (q: string) => (
              <div className="space-y-3">
                <CatalogSectionLabel label="Featured" />
                <p className="text-xs text-muted">
                  Maintained by Corvane — these update with the app. To customize one, ask the agent to duplicate it into your own
                  skills (it won't edit the bundled copy).
                </p>
                {tiles(filterSkills(buckets.builtin, q), "added")}
              </div>
            ),
          },
          {
            key: "template",
            label: "Templates",
            count: buckets.template.length,
            content: (q: string) => (
              <div className="space-y-3">
                <CatalogSectionLabel label="Customize" />
                {tiles(filterSkills(buckets.template, q), "add")}
              </div>
            ),
          },
          {
            key: "user",
            label: "Yours",
            count: buckets.user.length,
            content: (q: string) =>
              buckets.user.length === 0 ? (
                <CatalogGrid>
                  <CatalogCtaCard
                    icon={Wrench}
                    title="Build your own skill"
                    description="Describe a workflow you want the agent to repeat — I'll capture it as a skill."
                    onClick={() => onOpenChat(BUILD_SKILL_PROMPT)}
                  />
                </CatalogGrid>
              ) : (
                tiles(filterSkills(buckets.user, q), "added")
              ),
          },
        ]}
      />
    </>
  );
}

function SkillTiles({
  list,
  mark,
  onSelectSkill,
  onTrySkill,
}: {
  list: readonly SkillRecord[];
  mark: "added" | "add";
  onSelectSkill: (s: SkillRecord) => void;
  onTrySkill: (s: SkillRecord) => void;
}) {
  const shown = useFirstScreen(list);
  if (list.length === 0) return <p className="py-6 text-center text-sm text-muted">No skills match this filter.</p>;
  return (
    <div className="grid gap-3 sm:grid-cols-2">
      {shown.map((s) => (
        <SkillTile key={s.name} skill={s} mark={mark} onSelect={() => onSelectSkill(s)} onTry={() => onTrySkill(s)} />
      ))}
    </div>
  );
}

function SkillTile({
  skill,
  mark,
  onSelect,
  onTry,
}: {
  skill: SkillRecord;
  mark: "added" | "add";
  onSelect: () => void;
  onTry: () => void;
}) {
  const Icon = skillIcon(skill.name);
  const title = skillTitle(skill);
  const bucket = skillBucket(skill) ?? "builtin";
  return (
    <div
      role="button"
      tabIndex={0}
      data-skill={skill.name}
      aria-label={title}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect();
        }
      }}
      className="flex cursor-pointer items-center gap-3 rounded-xl border border-line bg-panel p-3 transition-colors hover:border-brand/50 [content-visibility:auto] [contain-intrinsic-size:auto_76px]"
    >
      <div
        className="flex h-11 w-11 shrink-0 items-center justify-center rounded-lg text-white"
        style={{ background: bucketGradient(bucket) }}
      >
        <Icon className="h-5 w-5" />
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-semibold text-fg">{title}</div>
        <div className="truncate text-xs text-muted">{skillSummary(skill)}</div>
      </div>
      <button
        type="button"
        aria-label={mark === "added" ? `Try ${title}` : `Add ${title}`}
        data-mark={mark}
        onClick={(e) => {
          e.stopPropagation();
          onTry();
        }}
        onKeyDown={(e) => e.stopPropagation()}
        className={cx(
          "flex h-8 w-8 shrink-0 items-center justify-center rounded-full border transition-colors",
          mark === "added" ? "border-brand/40 bg-brand/15 text-brand" : "border-line text-muted hover:text-fg",
        )}
      >
        {mark === "added" ? <Check className="h-4 w-4" /> : <Plus className="h-4 w-4" />}
      </button>
    </div>
  );
}

function SkillDetail({ skill }: { skill: SkillRecord }) {
  const files = skillFiles(skill);
  const [pick, setPick] = useState({ skill: skill.name, file: "SKILL.md" });
  // Another skill starts on its SKILL.md; a file that has gone falls back to the first.
  const wanted = pick.skill === skill.name ? pick.file : "SKILL.md";
  const shown = files.find((f) => f.filename === wanted) ?? files[0];
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1200);
    return () => clearTimeout(t);
  }, [copied]);
  const Icon = skillIcon(skill.name);
  const hasSiblings = (skill.siblings ?? []).length > 0;
  return (
    <article className="space-y-5" data-testid="skill-detail">
      <header className="flex items-start gap-4">
        <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl bg-brand/15 text-brand">
          <Icon className="h-6 w-6" />
        </div>
        <div className="min-w-0">
          <h1 className="text-xl font-semibold text-fg">{skillTitle(skill)}</h1>
          <p className="mt-1 text-sm text-muted">{skillSummary(skill)}</p>
        </div>
      </header>
      {hasSiblings && (
        <div className="flex flex-wrap gap-1.5" role="group" aria-label="Files">
          {files.map((f) => (
            <button
              key={f.filename}
              type="button"
              aria-pressed={f === shown}
              onClick={() => setPick({ skill: skill.name, file: f.filename })}
              className={cx(
                "h-7 rounded-md border px-2.5 font-mono text-xs transition-colors",
                f === shown ? "border-brand bg-brand/15 text-fg" : "border-line text-muted hover:text-fg",
              )}
            >
              {f.filename}
            </button>
          ))}
        </div>
      )}
      <div className="rounded-xl border border-line bg-panel p-5" data-testid="skill-file">
        <MarkdownText text={rewriteSkillLinks(shown.contents)} />
      </div>
      <button
        type="button"
        title="Copy path"
        onClick={() => {
          const dir = skill.skillDir ?? "";
          try {
            void navigator.clipboard?.writeText(dir).catch(() => {});
          } catch {
            /* copying is best effort */
          }
          setCopied(true);
        }}
        className="flex max-w-full items-center gap-2 rounded-md border border-line px-3 py-1.5 text-left text-xs text-muted hover:text-fg"
      >
        <span className="min-w-0 break-all font-mono">{skill.skillDir}</span>
        {copied && <span className="shrink-0 text-brand">copied</span>}
      </button>
    </article>
  );
}
