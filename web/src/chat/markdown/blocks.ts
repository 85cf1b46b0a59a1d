// Splits markdown into top-level blocks that render the same apart as
// together, so a growing text re-renders only its last block. The splitter
// takes the text as it streams, piece by piece, and never looks at what it has
// already settled: a message costs the same per piece at its end as at its
// start.
//
// A block longer than LONG is not markdown anyone reads as such (a dump, a
// log): it is shown as plain text, in segments of about CHUNK characters cut at
// line ends where it has them, so the page lays out only the segments on
// screen.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_ITEM = /^ {0,3}([-*+]|\d{1,9}[.)])(\s|$)/;
// A definition anywhere can be used from any block: such texts stay whole.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/;

export const LONG = 20_000;
export const CHUNK = 16_000;
// A line this long is classified from its start without waiting for its end.
const LINE_START = 1024;

export interface Segment {
  text: string;
  /** Shown as plain text rather than parsed (a part of a block longer than LONG). */
  plain: boolean;
}

export class BlockSplitter {
  /** Settled segments: never change once here. */
  readonly done: Segment[] = [];
  /** Characters pushed so far. */
  length = 0;
  /** A reference definition was seen: the text renders right only whole. */
  whole = false;
  private cur: string | null = null;
  private partial = "";
  private midLine = false;
  private fence: { ch: string; len: number } | null = null;
  private afterBlank = false;
  private listBlock = false;
  private hasContent = false;
  private plainBlock = false;

  push(text: string): void {
    this.length += text.length;
    let from = 0;
    for (;;) {
      const nl = text.indexOf("\n", from);
      if (nl < 0) break;
      const piece = text.slice(from, nl);
      from = nl + 1;
      if (this.midLine) {
        this.cur += piece;
        this.midLine = false;
        this.spill();
      } else this.line(this.partial + piece);
      this.partial = "";
    }
    if (from < text.length) {
      if (this.midLine) {
        this.cur += text.slice(from);
        this.spill();
      } else {
        this.partial += text.slice(from);
        // A very long line: its start decides what it is, its end can wait.
        if (this.partial.length > LINE_START) {
          this.line(this.partial);
          this.partial = "";
          this.midLine = true;
        }
      }
    }
  }

  /**
   * The block still growing, as it stands now: one segment, or two when the
   * line being written already starts a block of its own.
   */
  open(): Segment[] {
    const p = this.partial;
    if (this.cur === null) return p === "" ? [] : [{ text: p, plain: p.length > LONG }];
    if (this.midLine || p === "") return [{ text: this.cur, plain: this.plainBlock || this.cur.length > LONG }];
    const starts = !this.fence && this.afterBlank && p.trim() !== "" && !/^[ \t]/.test(p) && !(this.listBlock && LIST_ITEM.test(p));
    if (starts) return [{ text: this.cur, plain: this.plainBlock }, { text: p, plain: false }];
    const text = `${this.cur}\n${p}`;
    return [{ text, plain: this.plainBlock || text.length > LONG }];
  }

  /** Every block of a finished text (the last line's end is the text's end). */
  finish(): string[] {
    if (!this.midLine) this.line(this.partial);
    this.partial = "";
    this.midLine = false;
    const out = this.done.map((s) => s.text);
    if (this.cur !== null) out.push(this.cur);
    return out;
  }

  private add(line: string) {
    this.cur = this.cur === null ? line : `${this.cur}\n${line}`;
  }

  private close() {
    if (this.cur !== null) this.done.push({ text: this.cur, plain: this.plainBlock });
    this.cur = null;
    this.plainBlock = false;
    this.hasContent = false;
  }

  // A long block goes out in segments as it grows.
  private spill() {
    if (this.cur === null) return;
    if (!this.plainBlock && this.cur.length > LONG) this.plainBlock = true;
    for (let c: string = this.cur; this.plainBlock && c.length > CHUNK; c = this.cur) {
      let cut = c.lastIndexOf("\n", CHUNK);
      let rest = cut + 1;
      if (cut <= 0) {
        cut = Math.max(c.lastIndexOf(" ", CHUNK), c.lastIndexOf("\t", CHUNK)) + 1;
        if (cut <= 0) cut = CHUNK;
        rest = cut;
      }
      this.done.push({ text: c.slice(0, cut), plain: true });
      this.cur = c.slice(rest);
    }
  }

  private line(line: string) {
    if (DEFINITION.test(line)) this.whole = true;
    if (this.fence) {
      this.add(line);
      const close = FENCE.exec(line);
      if (close && close[1][0] === this.fence.ch && close[1].length >= this.fence.len && line.trim() === close[1]) this.fence = null;
      this.spill();
      return;
    }
    if (line.trim() === "") {
      this.add(line);
      this.afterBlank = this.hasContent;
      return;
    }
    if (this.afterBlank) {
      this.afterBlank = false;
      const indented = /^[ \t]/.test(line);
      const continuesList = this.listBlock && LIST_ITEM.test(line);
      if (!indented && !continuesList) this.close();
    }
    if (!this.hasContent) this.listBlock = LIST_ITEM.test(line);
    this.add(line);
    this.hasContent = true;
    const open = FENCE.exec(line);
    if (open && !(open[1][0] === "`" && line.slice(line.indexOf(open[1]) + open[1].length).includes("`"))) {
      this.fence = { ch: open[1][0], len: open[1].length };
    }
    this.spill();
  }
}

/**
 * The splitter of one text that grows: fed only the pieces it has not seen.
 * A text that did not grow from the last one (another text in the same place)
 * starts afresh. Asking twice with the same text changes nothing.
 */
export class GrowingText {
  private s = new BlockSplitter();
  private fed = 0;
  private last: string | undefined;
  private text: string | null = null;
  private length = 0;

  splitter(text: string, pieces: readonly string[] | undefined): BlockSplitter {
    // A streamed text that is over comes without its pieces: what they made is
    // split already.
    if (!pieces && this.text === null && this.fed > 0 && text.length === this.length && text.endsWith(this.last ?? "")) {
      this.text = text;
      this.fed = 1;
      this.last = text;
      return this.s;
    }
    const src = pieces ?? [text];
    // Grown: its pieces so far are still the first of the new ones.
    const grown = this.fed > 0 && (pieces ? this.text === null && this.fed <= src.length && src[this.fed - 1] === this.last : this.text === text);
    if (!grown) {
      this.s = new BlockSplitter();
      this.fed = 0;
      this.length = 0;
      this.text = pieces ? null : text;
    }
    for (let i = this.fed; i < src.length; i++) {
      this.s.push(src[i]);
      this.length += src[i].length;
    }
    this.fed = src.length;
    this.last = src[src.length - 1];
    return this.s;
  }
}

export function splitBlocks(text: string): string[] {
  const s = new BlockSplitter();
  s.push(text);
  const blocks = s.finish();
  return s.whole ? [text] : blocks;
}
