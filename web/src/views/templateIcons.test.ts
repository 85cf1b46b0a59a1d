import { describe, expect, it } from "vitest";
import { BellRing, Coins, Layers } from "lucide-react";
import { templateIcon } from "./templateIcons";

describe("templateIcon", () => {
  it.each([
    ["zudozudevu-template-watchlist", Coins],
    ["portfolio", Layers],
    ["zudozudevu-template-unknown", BellRing],
    // Inherited names of a plain object are not icons.
    ["zudozudevu-template-constructor", BellRing],
    ["__proto__", BellRing],
    ["toString", BellRing],
  ])("%s", (name, icon) => {
    expect(templateIcon(name)).toBe(icon);
  });
});
