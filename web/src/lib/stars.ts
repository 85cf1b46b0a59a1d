export interface Star {
  x: number; // percent of the width
  y: number; // percent of the height
  size: number; // px
  bright: boolean;
  duration: number; // s
  delay: number; // s
  twinkles: boolean; // one of the few that twinkle; the rest are drawn once
}

/** Every ninth star twinkles; the others keep a steady brightness. */
const TWINKLE_EVERY = 9;

// A small fixed-seed generator: the field looks the same on every start and in screenshots.
function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** `count` stars (a ninth of them twinkling) of which 18% (rounded) are brighter, larger and glowing. */
export function makeStars(count = 140, seed = 7): Star[] {
  const rnd = mulberry32(seed);
  const brightCount = Math.round(count * 0.18);
  const stars: Star[] = [];
  for (let i = 0; i < count; i++) {
    const bright = i < brightCount;
    stars.push({
      x: rnd() * 100,
      y: rnd() * 100,
      size: bright ? 2 + rnd() * 1.5 : 1 + rnd() * 0.8,
      bright,
      duration: 2 + rnd() * 4,
      delay: rnd() * 5,
      twinkles: i % TWINKLE_EVERY === 0,
    });
  }
  return stars;
}

/** A star's opacity at a time: 0.25 → 1 → 0.25 over its own period, from its own start. */
export function starOpacity(s: Star, nowMs: number): number {
  const period = s.duration * 1000;
  const t = ((((nowMs - s.delay * 1000) % period) + period) % period) / period;
  return 0.25 + 0.75 * ((1 - Math.cos(t * 2 * Math.PI)) / 2);
}

/** The steady brightness of a star that does not twinkle: one moment of its cycle, so the field keeps its variety. */
export function restingOpacity(s: Star): number {
  return starOpacity(s, 0);
}
