import { describe, expect, it } from "vitest";
import type { Automation, SkillRecord } from "../../bridge/records";
import {
  ageText,
  collapseCut,
  filterAutomations,
  needsAttention,
  orderAutomations,
  templateSummary,
  templatesOf,
} from "./model";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const H = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

function auto(p: Partial<Automation>): Automation {
  return {
    id: p.name ?? "x",
    name: "x",
    body: "",
    cron: "0 9 * * *",
    backend: "claude",
    enabled: true,
    createdAt: "",
    sessionId: null,
    lastRun: null,
    lastStatus: null,
    lastOutput: null,
    recentRuns: [],
    ...p,
  };
}

describe("needsAttention", () => {
  it.each([
    ["success with output 47 hours old", { lastStatus: "success", lastOutput: "BTC up", lastRun: iso(NOW - 47 * H) }, true],
    ["success exactly 48 hours old", { lastStatus: "success", lastOutput: "x", lastRun: iso(NOW - 48 * H) }, true],
    ["success 49 hours old", { lastStatus: "success", lastOutput: "BTC up", lastRun: iso(NOW - 49 * H) }, false],
    ["success with only white space", { lastStatus: "success", lastOutput: " \n\t", lastRun: iso(NOW - H) }, false],
    ["success without output", { lastStatus: "success", lastOutput: null, lastRun: iso(NOW - H) }, false],
    ["success in the future", { lastStatus: "success", lastOutput: "x", lastRun: iso(NOW + H) }, false],
    ["success with an unreadable time", { lastStatus: "success", lastOutput: "x", lastRun: "yesterday" }, false],
    ["an old error", { lastStatus: "error", lastOutput: "", lastRun: iso(NOW - 900 * H) }, true],
    ["running on the native side", { lastStatus: "running", lastRun: iso(NOW) }, true],
    ["never run", {}, false],
  ] as const)("%s", (_, p, want) => {
    expect(needsAttention(auto(p as Partial<Automation>), null, NOW)).toBe(want);
  });

  it("holds for the row this view is running", () => {
    expect(needsAttention(auto({ id: "a" }), "a", NOW)).toBe(true);
    expect(needsAttention(auto({ id: "a" }), "b", NOW)).toBe(false);
  });
});

describe("orderAutomations", () => {
  it("puts attention first, then enabled, then paused; newest run first, then by name", () => {
    const list = [
      auto({ name: "paused new", enabled: false, lastRun: iso(NOW - 100 * H), lastStatus: "success" }),
      auto({ name: "b idle" }),
      auto({ name: "a idle" }),
      auto({ name: "enabled ran", lastRun: iso(NOW - 60 * H), lastStatus: "success", lastOutput: "x" }),
      auto({ name: "failed old", lastRun: iso(NOW - 300 * H), lastStatus: "error" }),
      auto({ name: "fresh result", lastRun: iso(NOW - 2 * H), lastStatus: "success", lastOutput: "x" }),
      auto({ name: "paused failed", enabled: false, lastStatus: "error" }),
      auto({ name: "mine", id: "run-me" }),
      auto({ name: "paused idle", enabled: false }),
    ];
    expect(orderAutomations(list, "run-me", NOW).map((a) => a.name)).toEqual([
      "fresh result",
      "failed old",
      "mine",
      "paused failed",
      "enabled ran",
      "a idle",
      "b idle",
      "paused new",
      "paused idle",
    ]);
  });
});

describe("filterAutomations", () => {
  const list = [auto({ name: "SOL stop" }), auto({ name: "Daily digest", enabled: false }), auto({ name: "sol watch", enabled: false })];
  it.each([
    ["all", "", ["SOL stop", "Daily digest", "sol watch"]],
    ["active", "", ["SOL stop"]],
    ["paused", "", ["Daily digest", "sol watch"]],
    ["all", "  Sol ", ["SOL stop", "sol watch"]],
    ["paused", "SOL", ["sol watch"]],
    ["active", "digest", []],
  ] as const)("tab %s, search %j", (tab, q, want) => {
    expect(filterAutomations(list, tab, q).map((a) => a.name)).toEqual(want);
  });
});

describe("ageText", () => {
  it.each([
    [-5 * H, "just now"],
    [0, "just now"],
    [59_999, "just now"],
    [60_000, "1m ago"],
    [89_999, "1m ago"],
    [90_000, "2m ago"],
    [3_599_999, "60m ago"],
    [3_600_000, "1h ago"],
    [5_399_999, "1h ago"],
    [5_400_000, "2h ago"],
    [86_399_999, "24h ago"],
    [86_400_000, "1d ago"],
    [129_600_000, "2d ago"],
    [40 * 86_400_000, "40d ago"],
  ])("%i ms ago reads %j", (d, want) => {
    expect(ageText(iso(NOW - d), NOW)).toBe(want);
  });

  it("says nothing for a time it cannot read", () => {
    expect(ageText("soon", NOW)).toBe("");
  });
});

describe("collapseCut", () => {
  it.each([
    ["  a \n\n b\tc  ", 10, "a b c"],
    ["abcdef", 6, "abcdef"],
    ["abcdefg", 6, "abcdef…"],
    ["😀😀😀", 2, "😀😀…"],
  ])("%j at %i", (text, n, want) => {
    expect(collapseCut(text, n)).toBe(want);
  });
});

describe("templates", () => {
  const t = (p: Partial<SkillRecord>): SkillRecord => ({ name: "zudozudevu-template-x", source: "template", ...p });

  it("keeps templates only, the strategy builder first, then by display name", () => {
    const list = [
      t({ name: "zudozudevu-template-watch-wallet" }),
      { name: "zudozudevu-help", source: "bundled" },
      t({ name: "zudozudevu-template-daily-digest", label: "Morning brief" }),
      t({ name: "zudozudevu-template-strategy-builder" }),
      t({ name: "zudozudevu-template-buy-the-dip" }),
    ];
    expect(templatesOf(list).map((s) => s.name)).toEqual([
      "zudozudevu-template-strategy-builder",
      "zudozudevu-template-buy-the-dip",
      "zudozudevu-template-daily-digest",
      "zudozudevu-template-watch-wallet",
    ]);
  });

  const long = "x".repeat(150);
  it.each([
    ["a summary wins", { summary: "  Short.  ", description: "Long. Text." }, "Short."],
    ["first sentence of two", { description: "Watches a wallet. Alerts on big moves." }, "Watches a wallet."],
    ["a question ends a sentence", { description: "Dip? Buy it. " }, "Dip?"],
    ["a full stop inside a word does not", { description: "Tracks v1.5 prices" }, "Tracks v1.5 prices"],
    ["150 characters without an end", { description: long }, "x".repeat(117) + "…"],
    ["120 characters are kept whole", { description: "y".repeat(120) }, "y".repeat(120)],
    ["nothing at all", { summary: " ", description: "" }, null],
  ])("summary: %s", (_, p, want) => {
    expect(templateSummary(t(p))).toBe(want);
  });
});
