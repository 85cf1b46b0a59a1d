import { useEffect, useState } from "react";
import { ArrowLeftRight, Bell, Compass, ShoppingCart, Sparkles, Store, TrendingUp, User, Wallet, Wrench } from "lucide-react";
import helmet from "../assets/zelo-helmet-bg.webp";
import { cx } from "../components/ui";
import { holdMotion } from "../lib/motion";
import { shortcut } from "../lib/platform";
import { pickGreeting, pickSuggestions, type Category } from "./suggestions";

// Whole class names, so the stylesheet build finds them.
export const CATEGORY_STYLES: Record<Category, { icon: typeof Wallet; tone: string }> = {
  wallets: { icon: Wallet, tone: "text-sky-500 ring-sky-500/30 hover:from-sky-500/10" },
  discovery: { icon: Compass, tone: "text-violet-500 ring-violet-500/30 hover:from-violet-500/10" },
  markets: { icon: TrendingUp, tone: "text-emerald-500 ring-emerald-500/30 hover:from-emerald-500/10" },
  swaps: { icon: ArrowLeftRight, tone: "text-cyan-500 ring-cyan-500/30 hover:from-cyan-500/10" },
  buy: { icon: ShoppingCart, tone: "text-orange-500 ring-orange-500/30 hover:from-orange-500/10" },
  commerce: { icon: Store, tone: "text-indigo-500 ring-indigo-500/30 hover:from-indigo-500/10" },
  account: { icon: User, tone: "text-amber-500 ring-amber-500/30 hover:from-amber-500/10" },
  skills: { icon: Wrench, tone: "text-fuchsia-500 ring-fuchsia-500/30 hover:from-fuchsia-500/10" },
  trading: { icon: TrendingUp, tone: "text-rose-500 ring-rose-500/30 hover:from-rose-500/10" },
  automations: { icon: Sparkles, tone: "text-purple-500 ring-purple-500/30 hover:from-purple-500/10" },
  alerts: { icon: Bell, tone: "text-yellow-500 ring-yellow-500/30 hover:from-yellow-500/10" },
};

// What the brand-coloured disc behind the artwork looked like blurred by 40 px.
const GLOW =
  "radial-gradient(closest-side, rgb(124 92 255 / 0.16), rgb(124 92 255 / 0.13) 25%, rgb(124 92 255 / 0.07) 50%, rgb(124 92 255 / 0.02) 75%, transparent)";
const FADE_EDGES = {
  maskImage: "radial-gradient(circle closest-side, #000 68%, transparent 100%)",
  WebkitMaskImage: "radial-gradient(circle closest-side, #000 68%, transparent 100%)",
};

// The first empty chat after the page loads is the window's first screen: it
// is there at once, as the splash leaves, rather than fading in piece by piece.
let shownBefore = false;

/** What an empty chat shows: the artwork, a greeting and four suggestions (or the sign-in hint). */
export function ChatEmptyState({ ready, onSend }: { ready: boolean; onSend: (prompt: string) => void }) {
  const [greeting] = useState(() => pickGreeting());
  const [suggestions] = useState(() => pickSuggestions(4));
  const [enter] = useState(() => {
    const again = shownBefore;
    shownBefore = true;
    return again ? "zz-fade-in" : "";
  });
  useEffect(() => holdMotion(), []);
  return (
    // On a short window the artwork and the hint give way, so the greeting and
    // the suggestions fit above the composer.
    <div
      className={cx(enter, "flex min-h-full flex-col items-center justify-center gap-6 px-6 py-10 [@media(max-height:620px)]:gap-4 [@media(max-height:620px)]:py-4")}
      data-testid="chat-empty"
    >
      <div className="relative [@media(max-height:620px)]:hidden">
        {/* The glow is a soft gradient, not a blurred disc: nothing is blurred again on every frame. */}
        <div aria-hidden className="zz-glow pointer-events-none absolute -inset-16 -z-10 rounded-full" style={{ background: GLOW }} />
        {/* The artwork carries the splash's near-black square backdrop; on this lighter panel its edges fade out. */}
        <img src={helmet} alt="ZudoZudevu" className="zz-float h-24 w-24 object-contain" style={FADE_EDGES} draggable={false} />
      </div>
      <h1 className="text-center text-2xl font-semibold tracking-tight">{greeting}</h1>
      {ready ? (
        <div className="grid w-full max-w-2xl grid-cols-1 gap-2 sm:grid-cols-2" data-testid="suggestions">
          {suggestions.map((s, i) => {
            const style = CATEGORY_STYLES[s.category];
            const Icon = style.icon;
            return (
              <button
                key={s.display}
                type="button"
                onClick={() => onSend(s.prompt)}
                style={enter ? { animationDelay: `${i * 70}ms` } : undefined}
                className={cx(
                  enter,
                  "group flex items-center gap-3 rounded-xl border border-line bg-panel/60 px-3 py-2.5 text-left text-sm",
                  "bg-gradient-to-br from-transparent to-transparent transition-colors hover:border-transparent hover:ring-1",
                  style.tone,
                )}
              >
                <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ring-1 ring-line">
                  <Icon className="h-4 w-4" aria-hidden />
                </span>
                <span className="line-clamp-2 text-fg">{s.display}</span>
              </button>
            );
          })}
        </div>
      ) : (
        <p className="text-sm text-muted">Sign in to your agent below to start your first chat.</p>
      )}
      <p className="flex items-center gap-1.5 text-xs text-muted [@media(max-height:620px)]:hidden">
        Press <kbd className="rounded border border-line bg-panel px-1.5 py-0.5 font-sans text-[11px]">{shortcut("K")}</kbd> to jump anywhere
      </p>
    </div>
  );
}
