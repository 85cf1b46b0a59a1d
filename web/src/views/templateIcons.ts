// Icons of the automation templates, shared by the automations and skills views.
import {
  BellRing,
  CalendarRange,
  Coins,
  GitCompareArrows,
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

export const TEMPLATE_PREFIX = "zudozudevu-template-";

const TEMPLATE_ICONS: Record<string, LucideIcon> = {
  "strategy-builder": Layers,
  portfolio: Layers,
  "price-alerts": BellRing,
  "watch-wallet": Wallet,
  watchlist: Coins,
  accumulate: Coins,
  "daily-digest": Sunrise,
  "weekly-stance": CalendarRange,
  "relative-strength": GitCompareArrows,
  "limit-buy": ShoppingCart,
  "buy-the-dip": TrendingDown,
  "trailing-stop": TrendingDown,
  "stop-loss": ShieldCheck,
  "protect-winner": ShieldCheck,
  "take-profit-ladder": TrendingUp,
  bracket: Target,
  "armed-entry": Target,
};

/** The icon of a template skill by its full name; unknown templates ring a bell. */
export function templateIcon(name: string): LucideIcon {
  const key = name.startsWith(TEMPLATE_PREFIX) ? name.slice(TEMPLATE_PREFIX.length) : name;
  return Object.hasOwn(TEMPLATE_ICONS, key) ? TEMPLATE_ICONS[key] : BellRing;
}
