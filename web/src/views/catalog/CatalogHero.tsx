// The catalogue pieces shared by the skills and artifacts views: the hero
// carousel, the tabbed catalogue with search, the grid and its cards.
import { useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { ArrowRight, ChevronLeft, ChevronRight, Search, type LucideIcon } from "lucide-react";
import { Input, cx } from "../../components/ui";
import { holdMotion } from "../../lib/motion";
import { makeStars } from "../../lib/stars";
import { FIRST_SCREEN, bucketGradient, carouselStep, ArtifactCoverCache, type CarouselMove, type CarouselState } from "./catalog";

export { ArtifactCoverCache, bucketGradient, type Bucket } from "./catalog";
export { CreditCard as CardIcon } from "lucide-react";

export interface CatalogFeature {
  icon: LucideIcon;
  title: string;
  subtitle: string;
  prompt: string;
  ctaLabel?: string;
  coverImageDataUrl?: string;
  userMessage?: string;
  aiResponse?: string;
}

function HeroStars() {
  const stars = useMemo(() => makeStars(80, 11), []);
  return (
    <div aria-hidden className="pointer-events-none absolute inset-0">
      {stars.map((s, i) => (
        <span
          key={i}
          className="zz-twinkle absolute rounded-full bg-white"
          style={
            {
              left: `${s.x}%`,
              top: `${s.y}%`,
              width: s.size,
              height: s.size,
              "--dur": `${s.duration}s`,
              "--delay": `${s.delay}s`,
            } as React.CSSProperties
          }
        />
      ))}
    </div>
  );
}

/** The carousel of canned examples over a catalogue. */
export function CatalogHero({
  features,
  onCtaClick,
  rotateMs = 6000,
}: {
  features: readonly CatalogFeature[];
  onCtaClick?: (prompt: string) => void;
  rotateMs?: number;
}) {
  const count = features.length;
  const [state, move] = useReducer(
    (s: CarouselState, m: CarouselMove) => carouselStep(s, m, count),
    { index: 0, auto: true },
  );
  // Turns on the page's motion clock: never while the window is hidden or
  // without the focus, nor for someone who asked for less motion.
  useEffect(() => {
    if (!state.auto || count < 2) return;
    let last: number | null = null;
    return holdMotion((now) => {
      if (last === null || now - last > rotateMs * 2) last = now;
      else if (now - last >= rotateMs) {
        last = now;
        move({ type: "tick" });
      }
    }, rotateMs);
  }, [state.auto, count, rotateMs]);
  if (count === 0) return null;
  const index = Math.min(state.index, count - 1);
  const f = features[index];
  const Icon = f.icon;
  return (
    <section
      aria-roledescription="carousel"
      data-testid="catalog-hero"
      data-index={index}
      className="relative overflow-hidden rounded-2xl border border-white/10 text-white"
      style={{ background: "linear-gradient(135deg, #1b1040 0%, #2a1660 45%, #120a2a 100%)" }}
    >
      <HeroStars />
      <div className="relative grid min-h-[220px] gap-6 p-6 md:grid-cols-2 md:p-8">
        <div className="flex min-w-0 flex-col justify-center">
          <div className="mb-4 flex h-11 w-11 items-center justify-center rounded-xl bg-white/10 ring-1 ring-white/15">
            <Icon className="h-5 w-5" />
          </div>
          <h2 className="text-xl font-semibold leading-tight md:text-2xl">{f.title}</h2>
          <p className="mt-2 max-w-md text-sm text-white/70">{f.subtitle}</p>
          {onCtaClick && (
            <div>
              <button
                type="button"
                onClick={() => onCtaClick(f.prompt)}
                className="mt-5 inline-flex h-9 items-center gap-2 rounded-full bg-white px-4 text-sm font-medium text-[#1b1040] hover:bg-white/90"
              >
                {f.ctaLabel || "Try in chat"}
                <ArrowRight className="h-4 w-4" />
              </button>
            </div>
          )}
        </div>
        <div className="hidden min-w-0 items-center justify-center md:flex">
          {f.coverImageDataUrl ? (
            <img
              src={f.coverImageDataUrl}
              alt={`${f.title} preview`}
              className="h-auto max-h-[220px] w-auto max-w-full rounded-xl shadow-2xl ring-1 ring-white/10"
            />
          ) : (
            <div className="w-full max-w-sm space-y-3 text-sm">
              {f.userMessage && (
                <div className="ml-auto w-fit max-w-[85%] rounded-2xl rounded-br-md bg-brand px-3 py-2">{f.userMessage}</div>
              )}
              {f.aiResponse && (
                <div className="w-fit max-w-[90%] rounded-2xl rounded-bl-md bg-white/10 px-3 py-2 text-white/90 ring-1 ring-white/10">
                  {f.aiResponse}
                </div>
              )}
            </div>
          )}
        </div>
      </div>
      {count >= 2 && (
        <div className="relative flex items-center justify-between px-6 pb-4 md:px-8">
          <div className="flex items-center gap-1.5">
            {features.map((_, i) => (
              <button
                key={i}
                type="button"
                aria-label={`Example ${i + 1}`}
                aria-current={i === index ? "true" : undefined}
                onClick={() => move({ type: "goto", index: i })}
                className={cx("h-1.5 rounded-full transition-all", i === index ? "w-5 bg-white" : "w-1.5 bg-white/35 hover:bg-white/60")}
              />
            ))}
          </div>
          <div className="flex gap-1">
            <button
              type="button"
              aria-label="Previous example"
              onClick={() => move({ type: "prev" })}
              className="flex h-7 w-7 items-center justify-center rounded-full bg-white/10 hover:bg-white/20"
            >
              <ChevronLeft className="h-4 w-4" />
            </button>
            <button
              type="button"
              aria-label="Next example"
              onClick={() => move({ type: "next" })}
              className="flex h-7 w-7 items-center justify-center rounded-full bg-white/10 hover:bg-white/20"
            >
              <ChevronRight className="h-4 w-4" />
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

export interface CatalogTab {
  key: string;
  label: string;
  count?: number;
  content: ReactNode | ((search: string) => ReactNode);
}

/** Tabs over the catalogue, with one search field shared by every tab. */
export function CatalogTabs({
  tabs,
  defaultTab = "builtin",
  showSearch = false,
  searchPlaceholder = "Search…",
}: {
  tabs: readonly CatalogTab[];
  defaultTab?: string;
  showSearch?: boolean;
  searchPlaceholder?: string;
}) {
  const [picked, setPicked] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const start = tabs.some((t) => t.key === defaultTab) ? defaultTab : tabs[0]?.key;
  const selected = tabs.find((t) => t.key === picked) ?? tabs.find((t) => t.key === start);
  return (
    <div className="space-y-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div role="tablist" className="flex gap-1 rounded-lg bg-panel p-1">
          {tabs.map((t) => (
            <button
              key={t.key}
              role="tab"
              type="button"
              aria-selected={t === selected}
              onClick={() => setPicked(t.key)}
              className={cx(
                "inline-flex h-8 items-center gap-2 rounded-md px-3 text-sm font-medium transition-colors",
                t === selected ? "bg-bg text-fg shadow-sm" : "text-muted hover:text-fg",
              )}
            >
              {t.label}
              {t.count !== undefined && <span className="rounded bg-accent px-1.5 text-xs tabular-nums text-muted">{t.count}</span>}
            </button>
          ))}
        </div>
        {showSearch && (
          <label className="relative block w-full sm:w-64">
            <Search aria-hidden className="absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-muted" />
            <Input
              type="search"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder={searchPlaceholder}
              aria-label={searchPlaceholder}
              className="pl-8"
            />
          </label>
        )}
      </div>
      {selected && (
        <div role="tabpanel" aria-label={selected.label}>
          {typeof selected.content === "function" ? selected.content(search) : selected.content}
        </div>
      )}
    </div>
  );
}

/** A responsive grid of one to four columns (three at most with `maxCols` 3). */
export function CatalogGrid({ children, maxCols = 4 }: { children: ReactNode; maxCols?: 3 | 4 }) {
  return (
    <div
      className={cx(
        "grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3",
        maxCols === 4 && "2xl:grid-cols-4",
      )}
    >
      {children}
    </div>
  );
}

/**
 * A long list drawn in two steps: what fills the first screen at once, the rest
 * a moment later, so a large catalogue shows without waiting for every entry.
 */
export function useFirstScreen<T>(items: readonly T[]): readonly T[] {
  const [all, setAll] = useState<readonly T[] | null>(null);
  useEffect(() => {
    if (items.length <= FIRST_SCREEN) return;
    const t = setTimeout(() => setAll(items), 0);
    return () => clearTimeout(t);
  }, [items]);
  return all === items || items.length <= FIRST_SCREEN ? items : items.slice(0, FIRST_SCREEN);
}

/** A small upper-case label over a fading rule. */
export function CatalogSectionLabel({ label }: { label: string }) {
  return (
    <div className="flex items-center gap-3">
      <span className="text-[11px] font-semibold uppercase tracking-wider text-muted">{label}</span>
      <span aria-hidden className="h-px flex-1 bg-gradient-to-r from-line to-transparent" />
    </div>
  );
}

const CTA_LABEL = { open: "Open", try: "Try", customize: "Customize" } as const;

/** A card's cover from the page-wide cache, asked for once the card comes near the screen. */
function useCover(slug: string | undefined): string | null | undefined {
  const [cover, setCover] = useState(() => (slug ? ArtifactCoverCache.known(slug) : null));
  const ref = useRef(true);
  useEffect(() => {
    ref.current = true;
    return () => {
      ref.current = false;
    };
  }, []);
  useEffect(() => {
    if (!slug) return setCover(null);
    const known = ArtifactCoverCache.known(slug);
    setCover(known);
    if (known !== undefined) return;
    ArtifactCoverCache.load(slug).then((v) => ref.current && setCover(v));
  }, [slug]);
  return cover;
}

function CardCover({ coverSlug, gradient, icon: Icon }: { coverSlug?: string; gradient: string; icon: LucideIcon }) {
  const cover = useCover(coverSlug);
  if (cover) return <img src={cover} alt="" loading="lazy" className="h-full w-full object-cover" />;
  return (
    <div className="flex h-full w-full items-center justify-center" style={{ background: gradient }}>
      <Icon className="h-8 w-8 text-white/90" />
    </div>
  );
}

/** Defers a card's cover until the card is near the screen, so long lists ask only for what shows. */
function useNearScreen<T extends Element>(): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [near, setNear] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (near || !ref.current) return;
    const io = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        setNear(true);
        io.disconnect();
      }
    }, { rootMargin: "200px" });
    io.observe(ref.current);
    return () => io.disconnect();
  }, [near]);
  return [ref, near];
}

export function CatalogCard({
  slug,
  title,
  description,
  icon,
  gradient,
  cta,
  onClick,
  coverSlug,
  footer,
  badge,
}: {
  slug: string;
  title: string;
  description?: string;
  icon: LucideIcon;
  gradient: string;
  cta: "open" | "try" | "customize";
  onClick: () => void;
  coverSlug?: string;
  footer?: ReactNode;
  badge?: ReactNode;
}) {
  const [ref, near] = useNearScreen<HTMLButtonElement>();
  return (
    <button
      ref={ref}
      type="button"
      data-slug={slug}
      onClick={onClick}
      className="group flex flex-col overflow-hidden rounded-xl border border-line bg-panel text-left transition-colors hover:border-brand/50 [content-visibility:auto] [contain-intrinsic-size:auto_260px]"
    >
      <div className="relative aspect-[16/10] w-full overflow-hidden">
        {near ? <CardCover coverSlug={coverSlug} gradient={gradient} icon={icon} /> : <div className="h-full w-full" style={{ background: gradient }} />}
        {badge && <div className="absolute left-2 top-2">{badge}</div>}
        <span className="absolute bottom-2 right-2 rounded-full bg-black/60 px-2.5 py-1 text-xs font-medium text-white opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100">
          {CTA_LABEL[cta]}
        </span>
      </div>
      <div className="min-w-0 p-3">
        <div className="truncate text-sm font-semibold text-fg">{title}</div>
        {description && <p className="mt-1 line-clamp-2 text-xs text-muted">{description}</p>}
        {footer && <div className="mt-2">{footer}</div>}
      </div>
    </button>
  );
}

/** A wide card across the whole grid that starts something in chat. */
export function CatalogCtaCard({
  icon: Icon,
  title,
  description,
  cta = "Start in chat",
  onClick,
}: {
  icon: LucideIcon;
  title: string;
  description: string;
  cta?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="col-span-full grid w-full grid-cols-3 overflow-hidden rounded-xl border border-line bg-panel text-left hover:border-brand/50"
    >
      <div className="flex min-h-[120px] items-center justify-center" style={{ background: bucketGradient("builtin") }}>
        <Icon className="h-8 w-8 text-white" />
      </div>
      <div className="col-span-2 flex flex-col justify-center p-5">
        <div className="text-base font-semibold text-fg">{title}</div>
        <p className="mt-1 text-sm text-muted">{description}</p>
        <span className="mt-3 text-sm font-medium text-brand">{cta} →</span>
      </div>
    </button>
  );
}

/** Grey blocks in the shape of the catalogue while its list loads. */
export function CatalogPlaceholders({ count }: { count: number }) {
  return (
    <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3" data-testid="catalog-placeholders">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="h-[180px] animate-pulse rounded-xl bg-panel" />
      ))}
    </div>
  );
}
