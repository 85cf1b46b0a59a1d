// The parts of the catalogue pages that hold no markup: bucket colours, the
// carousel's steps and the page-wide cache of artifact covers.
import { invoke } from "../../bridge";

export type Bucket = "builtin" | "template" | "user";

const GRADIENTS: Record<Bucket, string> = {
  builtin: "linear-gradient(135deg, #7e6cff, #5b54ff)",
  template: "linear-gradient(135deg, #2a2a30, #1a1a20)",
  user: "linear-gradient(135deg, rgba(245, 158, 11, 0.6), rgba(217, 119, 6, 0.6))",
};

/** The background of a bucket's icon tiles and card covers. */
export function bucketGradient(bucket: Bucket): string {
  return GRADIENTS[bucket];
}

export interface CarouselState {
  index: number;
  /** False once the user has moved by hand: it stays on what they chose. */
  auto: boolean;
}

export type CarouselMove = { type: "tick" } | { type: "next" } | { type: "prev" } | { type: "goto"; index: number };

/** One step of the hero carousel over `count` features. */
export function carouselStep(s: CarouselState, move: CarouselMove, count: number): CarouselState {
  if (count <= 0) return s;
  const at = Math.min(s.index, count - 1);
  switch (move.type) {
    case "tick":
      return s.auto && count >= 2 ? { index: (at + 1) % count, auto: true } : s;
    case "next":
      return { index: (at + 1) % count, auto: false };
    case "prev":
      return { index: (at - 1 + count) % count, auto: false };
    case "goto":
      return { index: Math.max(0, Math.min(count - 1, move.index)), auto: false };
  }
}

// Artifact covers, by slug: a data URL, or null for "no cover". It lives as long
// as the page, and an answer that comes after its card has gone still lands here.
const covers = new Map<string, string | null>();
const pending = new Map<string, Promise<string | null>>();

/** The page-wide cache of artifact covers; each slug is asked of the native side at most once. */
export const ArtifactCoverCache = {
  /** A data URL, null for none, undefined when not asked yet. */
  known(slug: string): string | null | undefined {
    return covers.get(slug);
  },

  /** The cover of a slug, from the cache or (once) from `read_artifact_cover`; a failure is "no cover". */
  load(slug: string): Promise<string | null> {
    if (covers.has(slug)) return Promise.resolve(covers.get(slug)!);
    let p = pending.get(slug);
    if (!p) {
      p = invoke("read_artifact_cover", { slug }).then(
        (url) => (typeof url === "string" && url !== "" ? url : null),
        () => null,
      );
      p.then((v) => {
        covers.set(slug, v);
        pending.delete(slug);
      });
      pending.set(slug, p);
    }
    return p;
  },
};

/** How many entries a long list draws in its first frame; the rest follow in the next. */
export const FIRST_SCREEN = 48;
