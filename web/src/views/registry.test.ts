// The view registry against the application menu: the shortcut a row shows in
// the palette is the one the menu binds, and every view the menu opens has a row.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { CHAT_VIEW, GO_TO, MENU_VIEWS, VIEWS, isMenuView, rowKind, type ViewRow } from "./registry";

const MENU = readFileSync(join(__dirname, "../../../src/app/menu.cpp"), "utf8");

/** {kind: [label, key]} of the menu's `view_*` entries. */
function menuViews(): Record<string, [string, string]> {
  const out: Record<string, [string, string]> = {};
  for (const m of MENU.matchAll(/custom\("view_([a-z]+)", "([^"]+)", "CmdOrCtrl\+(\w)"\)/g)) out[m[1]] = [m[2], m[3]];
  return out;
}

describe("view registry", () => {
  it("binds the shortcuts and labels the application menu binds", () => {
    const menu = menuViews();
    const rows: Record<string, ViewRow> = { chat: CHAT_VIEW, ...VIEWS };
    const withKeys = Object.entries(rows).filter(([, r]) => r.shortcut);
    expect(Object.keys(menu).sort()).toEqual(withKeys.map(([k]) => k).sort());
    for (const [kind, row] of withKeys) expect(menu[kind], kind).toEqual([row.label, row.shortcut]);
  });

  it("lists the palette's views by key, then the rest", () => {
    expect(GO_TO.map((g) => g.row.label)).toEqual(["Chat", "Skills", "Artifacts", "Automations", "Wallets", "Settings"]);
  });

  it("knows details by their list and nothing but its own names", () => {
    expect(rowKind({ kind: "skill-detail", name: "x" })).toBe("skills");
    expect(rowKind({ kind: "artifact-detail", slug: "x", title: "X" })).toBe("artifacts");
    expect(MENU_VIEWS.every(isMenuView)).toBe(true);
    for (const v of ["chat", "toString", "constructor", "skill-detail", 3, null]) expect(isMenuView(v), String(v)).toBe(false);
  });
});
