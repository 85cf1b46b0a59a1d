// How the skills catalogue names, filters and draws skills.
import {
  ArrowDownToLine,
  ArrowLeftRight,
  Banknote,
  BellRing,
  BookOpen,
  Box,
  CalendarClock,
  ChartPie,
  CircleHelp,
  Compass,
  CreditCard,
  FileDown,
  Key,
  MessageCircle,
  Plug,
  Settings,
  ShoppingBag,
  ShoppingCart,
  Target,
  Telescope,
  TrendingUp,
  Usb,
  User,
  Wallet,
  Wrench,
  Zap,
  type LucideIcon,
} from "lucide-react";
import type { SkillRecord } from "../../bridge/records";
import type { Bucket } from "../catalog/catalog";
import { templateIcon } from "../templateIcons";

const SHIPPED_PREFIX = "zudozudevu-";
const TEMPLATE_PREFIX = "zudozudevu-template-";

export function skillBucket(s: SkillRecord): Bucket | null {
  if (s.source === "core") return "builtin";
  if (s.source === "template") return "template";
  if (s.source === "user") return "user";
  return null;
}

/**
 * A skill name as words: without the shipped prefixes, split at "-", each piece
 * capitalised. Empty pieces stay, so "a--b" keeps two blanks.
 */
export function prettifySkillName(name: string): string {
  let n = name.startsWith(TEMPLATE_PREFIX) ? name.slice(TEMPLATE_PREFIX.length) : name;
  if (n.startsWith(SHIPPED_PREFIX)) n = n.slice(SHIPPED_PREFIX.length);
  return n
    .split("-")
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" ");
}

export function skillTitle(s: SkillRecord): string {
  return s.label ? s.label : prettifySkillName(s.name);
}

/** The one line under a tile's title. */
export function skillSummary(s: SkillRecord): string {
  return s.summary ? s.summary : (s.description ?? "");
}

/** The skills whose name or description contains the search text (any case). */
export function filterSkills(list: readonly SkillRecord[], search: string): readonly SkillRecord[] {
  const q = search.trim().toLowerCase();
  if (!q) return list;
  return list.filter((s) => s.name.toLowerCase().includes(q) || (s.description ?? "").toLowerCase().includes(q));
}

const KEEP_LINK = /^(https?:|mailto:|tel:|\/)/i;

/**
 * Links to files beside a skill mean nothing on the page: every Markdown link
 * whose target is not a web, mail or telephone address or an absolute path
 * becomes its text in bold.
 */
export function rewriteSkillLinks(markdown: string): string {
  return markdown.replace(/\[([^\]]*)\]\(([^)]*)\)/g, (whole, text: string, target: string) =>
    KEEP_LINK.test(target.trim()) ? whole : `**${text}**`,
  );
}

const SKILL_ICONS: Record<string, LucideIcon> = {
  account: User,
  build: Wrench,
  help: CircleHelp,
  manage: Settings,
  money: Wallet,
  orient: Compass,
  research: BookOpen,
  auth: Key,
  "block-explorer": Compass,
  "buy-crypto": CreditCard,
  "buy-the-dip": TrendingUp,
  "check-wallet": Wallet,
  commerce: ShoppingCart,
  deposit: ArrowDownToLine,
  "discover-tokens": Telescope,
  "export-data": FileDown,
  feedback: MessageCircle,
  "fund-polymarket": Target,
  "hardware-wallet": Usb,
  mcp: Plug,
  missions: Compass,
  "polymarket-strategy": TrendingUp,
  portfolio: ChartPie,
  "prediction-market": TrendingUp,
  "price-alerts": BellRing,
  "swap-tokens": ArrowLeftRight,
  "take-profit-ladder": Target,
  "trading-automation": CalendarClock,
  "trailing-stop": TrendingUp,
  upgrade: Zap,
  "virtual-account": Banknote,
  "watch-wallet": Telescope,
  x402: Zap,
  "zelo-card-checkout": ShoppingBag,
  // The shipped skills not named above.
  swap: ArrowLeftRight,
  wallets: Wallet,
  card: CreditCard,
  tokens: Telescope,
};

export function skillIcon(name: string): LucideIcon {
  if (name.startsWith(TEMPLATE_PREFIX)) return templateIcon(name);
  const key = name.startsWith(SHIPPED_PREFIX) ? name.slice(SHIPPED_PREFIX.length) : name;
  if (Object.hasOwn(SKILL_ICONS, key)) return SKILL_ICONS[key];
  if (Object.hasOwn(SKILL_ICONS, name)) return SKILL_ICONS[name];
  return Box;
}

export interface SkillFileView {
  filename: string;
  contents: string;
}

/** The files a detail can show: SKILL.md first, then the siblings in list order. */
export function skillFiles(s: SkillRecord): SkillFileView[] {
  return [{ filename: "SKILL.md", contents: s.body ?? "" }, ...(s.siblings ?? [])];
}
