import { describe, expect, it } from "vitest";
import { filterSkills, prettifySkillName, rewriteSkillLinks, skillIcon, skillTitle } from "./skills";
import { carouselStep, type CarouselMove, type CarouselState } from "../catalog/catalog";
import { BellRing, Box, Compass, Layers, Wallet } from "lucide-react";

describe("skill titles", () => {
  it.each([
    ["zudozudevu-orient", "Orient"],
    ["zudozudevu-template-watch-wallet", "Watch Wallet"],
    ["zudozudevu-template-zudozudevu-x", "X"],
    ["my-skill", "My Skill"],
    ["a--b", "A  B"],
    ["trailing-", "Trailing "],
    ["zudozudevu-", ""],
  ])("%s reads %j", (name, title) => {
    expect(prettifySkillName(name)).toBe(title);
  });

  it("prefers a label", () => {
    expect(skillTitle({ name: "zudozudevu-money", label: "Money moves" })).toBe("Money moves");
    expect(skillTitle({ name: "zudozudevu-money", label: "" })).toBe("Money");
  });
});

describe("skill links", () => {
  it.each([
    ["see [the guide](TRANSFER.md)", "see **the guide**"],
    ["[a](./x.md) and [b](../y.md#top)", "**a** and **b**"],
    ["[site](https://example.com)", "[site](https://example.com)"],
    ["[plain](http://example.com/a)", "[plain](http://example.com/a)"],
    ["[mail](mailto:a@b.c) [call](tel:+1)", "[mail](mailto:a@b.c) [call](tel:+1)"],
    ["[abs](/etc/hosts)", "[abs](/etc/hosts)"],
    ["[script](javascript:alert(1))", "**script**)"],
    ["[empty]()", "**empty**"],
    ["no links [here] (x)", "no links [here] (x)"],
  ])("%j → %j", (md, out) => {
    expect(rewriteSkillLinks(md)).toBe(out);
  });
});

describe("skill search and icons", () => {
  const list = [
    { name: "zudozudevu-money", description: "Send and receive" },
    { name: "zudozudevu-research", description: "Token RESEARCH" },
    { name: "mine" },
  ];
  it("matches name or description, trimmed and in any case", () => {
    expect(filterSkills(list, "  ").length).toBe(3);
    expect(filterSkills(list, " RECEIVE ").map((s) => s.name)).toEqual(["zudozudevu-money"]);
    expect(filterSkills(list, "research").map((s) => s.name)).toEqual(["zudozudevu-research"]);
    expect(filterSkills(list, "nothing")).toEqual([]);
  });
  it.each([
    ["zudozudevu-orient", Compass],
    ["zudozudevu-template-strategy-builder", Layers],
    ["zudozudevu-template-unknown", BellRing],
    ["check-wallet", Wallet],
    ["something-else", Box],
  ])("%s", (name, icon) => expect(skillIcon(name)).toBe(icon));
});

describe("carousel", () => {
  const run = (moves: CarouselMove[], count = 3) =>
    moves.reduce<CarouselState>((s, m) => carouselStep(s, m, count), { index: 0, auto: true });
  it.each<[string, CarouselMove[], number, CarouselState]>([
    ["ticks advance and wrap", [{ type: "tick" }, { type: "tick" }, { type: "tick" }], 3, { index: 0, auto: true }],
    ["one feature never moves", [{ type: "tick" }], 1, { index: 0, auto: true }],
    ["next stops the advance", [{ type: "next" }, { type: "tick" }, { type: "tick" }], 3, { index: 1, auto: false }],
    ["previous wraps and stops", [{ type: "prev" }, { type: "tick" }], 3, { index: 2, auto: false }],
    ["a dot jumps and stops", [{ type: "tick" }, { type: "goto", index: 0 }, { type: "tick" }], 3, { index: 0, auto: false }],
  ])("%s", (_, moves, count, end) => {
    expect(run(moves, count)).toEqual(end);
  });
});
