// Ages of stored chats as the sidebar and the palette show them.

export const DAY_MS = 86_400_000;

export const AGE_GROUPS = ["Today", "Yesterday", "Previous 7 days", "Previous 30 days", "Older"] as const;
export type AgeGroup = (typeof AGE_GROUPS)[number];

/** Local midnight of the day that contains `now`. */
export function localMidnight(now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function ageGroup(mtimeMs: number, now: number): AgeGroup {
  const d = localMidnight(now);
  if (mtimeMs >= d) return "Today";
  if (mtimeMs >= d - DAY_MS) return "Yesterday";
  if (mtimeMs >= d - 7 * DAY_MS) return "Previous 7 days";
  if (mtimeMs >= d - 30 * DAY_MS) return "Previous 30 days";
  return "Older";
}

/** "45s", "3m", "5h", "2d", then the short local date ("Mar 5"). */
export function relativeAge(t: number, now: number): string {
  const s = Math.max(1, Math.floor((now - t) / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d`;
  return new Date(t).toLocaleDateString("en-US", { month: "short", day: "numeric" });
}

/** Groups in their fixed order, each keeping the list order; empty groups left out. */
export function groupByAge<T extends { mtime_ms: number }>(
  items: readonly T[],
  now: number,
): Array<{ group: AgeGroup; items: T[] }> {
  const by = new Map<AgeGroup, T[]>();
  for (const it of items) {
    const g = ageGroup(it.mtime_ms, now);
    if (!by.has(g)) by.set(g, []);
    by.get(g)!.push(it);
  }
  return AGE_GROUPS.filter((g) => by.has(g)).map((g) => ({ group: g, items: by.get(g)! }));
}
