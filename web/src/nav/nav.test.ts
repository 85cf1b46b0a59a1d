import { describe, expect, it } from "vitest";
import * as H from "./history";
import { chatTitle, skillDisplayName, viewKey, viewLabel } from "./labels";
import { DAY_MS, ageGroup, groupByAge, relativeAge } from "./time";
import { clampZoom, parseZoom } from "./zoom";
import { trySkillMessage } from "./prompts";
import type { NavEntry } from "./viewKind";

const e = (kind: "chat" | "skills" | "wallets", sessionId: string | null = null): NavEntry => ({
  view: { kind },
  sessionId,
  backend: "claude",
});

describe("history", () => {
  it("starts with one new chat on Claude", () => {
    const h = H.initialHistory();
    expect(H.current(h)).toEqual({ view: { kind: "chat" }, sessionId: null, backend: "claude" });
    expect([H.canBack(h), H.canForward(h)]).toEqual([false, false]);
  });

  it("back and forward stop at the ends and keep the entries", () => {
    let h = H.push(H.push(H.initialHistory(), e("skills")), e("wallets"));
    expect(h.index).toBe(2);
    h = H.back(H.back(H.back(h)));
    expect(h.index).toBe(0);
    expect(h.entries).toHaveLength(3);
    h = H.forward(H.forward(H.forward(h)));
    expect(h.index).toBe(2);
  });

  it("pushing after going back drops the forward entries", () => {
    const h = H.push(H.back(H.push(H.push(H.initialHistory(), e("skills")), e("wallets"))), e("chat", "s1"));
    expect(h.entries.map((x) => x.view.kind)).toEqual(["chat", "skills", "chat"]);
    expect(h.index).toBe(2);
    expect(H.canForward(h)).toBe(false);
  });

  it("replace overwrites only the current entry and never mutates the old record", () => {
    const before = H.push(H.initialHistory(), e("skills"));
    const snapshot = JSON.stringify(before);
    const after = H.replace(H.back(before), e("chat", "s9"));
    expect(after.entries[0].sessionId).toBe("s9");
    expect(after.entries[1]).toBe(before.entries[1]);
    expect(JSON.stringify(before)).toBe(snapshot);
  });
});

describe("chat titles", () => {
  const user = (text: string) => ({ role: "user", parts: [{ type: "text", text }] });
  const long = "x".repeat(61);
  it.each([
    ["no messages", [], "New chat"],
    ["only an assistant message", [{ role: "assistant", parts: [{ type: "text", text: "hi" }] }], "New chat"],
    ["a user message with only a file", [{ role: "user", parts: [{ type: "file" }] }], "New chat"],
    ["white space collapsed and trimmed", [user("  check \n\n my   balances\t")], "check my balances"],
    ["exactly 60 characters kept", [user("y".repeat(60))], "y".repeat(60)],
    ["61 characters cut with an ellipsis", [user(long)], "x".repeat(60) + "…"],
    ["the first user message wins", [user("first"), user("second")], "first"],
    ["blank text counts as none", [user("   ")], "New chat"],
  ])("%s", (_n, messages, want) => {
    expect(chatTitle(messages as never)).toBe(want);
  });
});

describe("view keys, labels and skill names", () => {
  it.each([
    [{ kind: "chat" }, "chat", "Chat"],
    [{ kind: "skills" }, "skills", "Skills"],
    [{ kind: "skill-detail", name: "corvane-x" }, "skill:corvane-x", "Skill detail"],
    [{ kind: "artifact-detail", slug: "pnl", title: "PnL board" }, "artifact:pnl", "PnL board"],
    [{ kind: "automations" }, "automations", "Automations"],
  ] as const)("%j", (view, key, label) => {
    expect(viewKey(view)).toBe(key);
    expect(viewLabel(view)).toBe(label);
  });

  it.each([
    ["zudozudevu-template-corvane-price-alert", "price-alert"],
    ["zudozudevu-wallet-report", "wallet-report"],
    ["corvane-swap", "swap"],
    ["my-skill", "my-skill"],
    ["x-zudozudevu-y", "x-zudozudevu-y"],
  ])("%s shows as %s", (name, want) => {
    expect(skillDisplayName(name)).toBe(want);
  });
});

describe("ages", () => {
  // 2030-03-15 14:30 local time.
  const now = new Date(2030, 2, 15, 14, 30, 0).getTime();
  const midnight = new Date(2030, 2, 15).getTime();

  it.each([
    ["just now", now, "Today"],
    ["at midnight", midnight, "Today"],
    ["one ms before midnight", midnight - 1, "Yesterday"],
    ["yesterday's midnight", midnight - DAY_MS, "Yesterday"],
    ["7 days before midnight", midnight - 7 * DAY_MS, "Previous 7 days"],
    ["just past 7 days", midnight - 7 * DAY_MS - 1, "Previous 30 days"],
    ["30 days before midnight", midnight - 30 * DAY_MS, "Previous 30 days"],
    ["older", midnight - 30 * DAY_MS - 1, "Older"],
    ["unknown time (0)", 0, "Older"],
  ])("group: %s", (_n, t, want) => {
    expect(ageGroup(t, now)).toBe(want);
  });

  it("a session 25 hours old but before yesterday's midnight is not Yesterday", () => {
    const early = new Date(2030, 2, 15, 0, 30).getTime(); // 00:30 today
    const t = early - 25 * 3600_000; // 23:30 two days ago
    expect(ageGroup(t, early)).toBe("Previous 7 days");
  });

  it.each([
    ["in the future", now + 5000, "1s"],
    ["0 s", now, "1s"],
    ["45 s", now - 45_000, "45s"],
    ["59.9 s", now - 59_900, "59s"],
    ["60 s", now - 60_000, "1m"],
    ["59 min", now - 59 * 60_000, "59m"],
    ["60 min", now - 3600_000, "1h"],
    ["23 h", now - 23 * 3600_000, "23h"],
    ["24 h", now - DAY_MS, "1d"],
    ["6 days", now - 6 * DAY_MS, "6d"],
    ["7 days", now - 7 * DAY_MS, "Mar 8"],
  ])("relative age: %s", (_n, t, want) => {
    expect(relativeAge(t, now)).toBe(want);
  });

  it("groups keep list order and leave empty groups out", () => {
    const items = [
      { id: "a", mtime_ms: now - 1000 },
      { id: "b", mtime_ms: midnight - 40 * DAY_MS },
      { id: "c", mtime_ms: now - 2000 },
    ];
    expect(groupByAge(items, now).map((g) => [g.group, g.items.map((i) => i.id)])).toEqual([
      ["Today", ["a", "c"]],
      ["Older", ["b"]],
    ]);
  });
});

describe("zoom", () => {
  it.each([
    [1, 1],
    [1.1 + 0.1 + 0.1, 1.3],
    [0.4, 0.5],
    [2.6, 2.5],
    [2.504, 2.5],
    [1.234, 1.23],
    [0.494, 0.5],
  ])("clamp(%d) = %d", (v, want) => {
    expect(clampZoom(v)).toBe(want);
  });

  it("five steps of 0.1 from 1 land on 1.5", () => {
    let z = 1;
    for (let i = 0; i < 5; i++) z = clampZoom(parseZoom(String(z)) + 0.1);
    expect(String(z)).toBe("1.5");
  });

  it.each([
    [null, 1],
    ["", 1],
    ["abc", 1],
    ["1.7", 1.7],
    ["0.5", 0.5],
  ])("stored %j reads as %d", (text, want) => {
    expect(parseZoom(text)).toBe(want);
  });
});

describe("try-skill messages", () => {
  it("a template skill asks for a personalised copy under its short name", () => {
    expect(
      trySkillMessage({ name: "zudozudevu-template-corvane-price-alert", source: "template", description: "x" }),
    ).toBe(
      "I want to use the `zudozudevu-template-corvane-price-alert` template. Read its SKILL.md — specifically the " +
        '"How to use this template (the LLM\'s job)" section — then walk me through customizing it. ' +
        "When we're done, write the personalized skill to `~/.zudozudevu/.agents/skills/price-alert-<name>/SKILL.md`" +
        " — pick a short descriptive name (e.g. the token or wallet it tracks).",
    );
  });

  it.each([
    ["Shows balances.", "Shows balances"],
    ["Shows balances", "Shows balances"],
    ["Ends with two..", "Ends with two."],
  ])("other skills drop one trailing full stop of %j", (description, kept) => {
    expect(trySkillMessage({ name: "corvane-balances", source: "bundled", description })).toBe(
      `Use the corvane-balances skill. ${kept} — show me what it can do with my actual data. Keep the output tight per the OUTPUT RULES.`,
    );
  });
});
