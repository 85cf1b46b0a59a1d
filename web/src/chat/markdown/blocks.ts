// Splits markdown into top-level blocks that render the same apart as
// together, so a growing text re-renders only its last block.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^ {0,3}([-*+]|\d{1,9}[.)])(\s|$)/;
// A definition anywhere can be used from any block: such texts stay whole.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/m;

export function splitBlocks(text: string): string[] {
  if (DEFINITION.test(text)) return [text];
  const blocks: string[] = [];
  let cur: string[] = [];
  let fence: { ch: string; len: number } | null = null;
  let afterBlank = false;
  let listBlock = false;
  for (const line of text.split("\n")) {
    if (fence) {
      cur.push(line);
      const close = FENCE.exec(line);
      if (close && close[1][0] === fence.ch && close[1].length >= fence.len && line.trim() === close[1]) fence = null;
      continue;
    }
    if (line.trim() === "") {
      cur.push(line);
      afterBlank = cur.some((l) => l.trim() !== "");
      continue;
    }
    if (afterBlank) {
      afterBlank = false;
      const indented = /^[ \t]/.test(line);
      const continuesList = listBlock && LIST_ITEM.test(line);
      if (!indented && !continuesList) {
        blocks.push(cur.join("\n"));
        cur = [];
      }
    }
    if (cur.every((l) => l.trim() === "")) listBlock = LIST_ITEM.test(line);
    cur.push(line);
    const open = FENCE.exec(line);
    if (open && !(open[1][0] === "`" && line.slice(line.indexOf(open[1]) + open[1].length).includes("`"))) {
      fence = { ch: open[1][0], len: open[1].length };
    }
  }
  if (cur.length) blocks.push(cur.join("\n"));
  return blocks;
}
