// The icon of each automation template, by its name without "zudozudevu-template-".
import {
  ArrowLeftRight,
  BellRing,
  CalendarRange,
  Coins,
  Layers,
  ShieldCheck,
  ShoppingCart,
  Sunrise,
  Target,
  TrendingDown,
  TrendingUp,
  Wallet,
  type LucideIcon,
} from "lucide-react";

const ICONS: Record<string, LucideIcon> = {
  "strategy-builder": Layers,
  portfolio: Layers,
  "price-alerts": BellRing,
  "watch-wallet": Wallet,
  watchlist: Coins,
  accumulate: Coins,
  "daily-digest": Sunrise,
  "weekly-stance": CalendarRange,
  "relative-strength": ArrowLeftRight,
  "limit-buy": ShoppingCart,
  "buy-the-dip": TrendingDown,
  "trailing-stop": TrendingDown,
  "stop-loss": ShieldCheck,
  "protect-winner": ShieldCheck,
  "take-profit-ladder": TrendingUp,
  bracket: Target,
  "armed-entry": Target,
};

/** The template's icon; a name not in the map gets the bell with rings. */
export function templateIcon(name: string): LucideIcon {
  const slug = name.startsWith("zudozudevu-template-") ? name.slice("zudozudevu-template-".length) : name;
  // Names come from skill folders on disk: "constructor" must not find Object's.
  return Object.hasOwn(ICONS, slug) ? ICONS[slug] : BellRing;
}
