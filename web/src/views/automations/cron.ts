// Schedule text for a five-field cron expression, as the automations list shows it.
// Only the plain forms people write by hand are described; everything else reads
// "Custom schedule" rather than a description that might be wrong.

export type CronField = "*" | number[];

export interface ParsedCron {
  minute: CronField;
  hour: CronField;
  dom: CronField;
  month: CronField;
  dow: CronField;
}

type FieldName = keyof ParsedCron;

const RANGE: Record<FieldName, [number, number]> = {
  minute: [0, 59],
  hour: [0, 23],
  dom: [1, 31],
  month: [1, 12],
  dow: [0, 6],
};

const DAY_NAMES = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
const DAY_PLURALS = ["Sundays", "Mondays", "Tuesdays", "Wednesdays", "Thursdays", "Fridays", "Saturdays"];

function value(token: string, field: FieldName): number | null {
  const [min, max] = RANGE[field];
  if (field === "dow" && /^[A-Za-z]+$/.test(token)) {
    const i = DAY_NAMES.indexOf(token.toUpperCase());
    return i < 0 ? null : i;
  }
  if (!/^\d+$/.test(token)) return null;
  const n = Number(token);
  return n >= min && n <= max ? n : null;
}

function parseField(text: string, field: FieldName): CronField | null {
  if (text === "*") return "*";
  const [min, max] = RANGE[field];
  const step = /^\*\/(\d+)$/.exec(text);
  if (step) {
    const n = Number(step[1]);
    if (n === 0) return null;
    const out: number[] = [];
    for (let v = min; v <= max; v += n) out.push(v);
    return out;
  }
  const seen = new Set<number>();
  for (const raw of text.split(",")) {
    const item = raw.trim();
    const range = /^([A-Za-z]+|\d+)-([A-Za-z]+|\d+)$/.exec(item);
    if (range) {
      const a = value(range[1], field);
      const b = value(range[2], field);
      if (a === null || b === null || a > b) return null;
      for (let v = a; v <= b; v++) seen.add(v);
    } else {
      const v = value(item, field);
      if (v === null) return null;
      seen.add(v);
    }
  }
  return [...seen].sort((x, y) => x - y);
}

/** The five fields, or null when the expression is not one this page can describe. */
export function parseCron(expr: string): ParsedCron | null {
  const parts = expr.trim().split(/\s+/);
  if (parts.length !== 5) return null;
  const names: FieldName[] = ["minute", "hour", "dom", "month", "dow"];
  const out: Partial<ParsedCron> = {};
  for (let i = 0; i < 5; i++) {
    const f = parseField(parts[i], names[i]);
    if (f === null) return null;
    out[names[i]] = f;
  }
  return out as ParsedCron;
}

/** The step s when the list is min, min+s, … filling the whole range; otherwise null. */
function evenStep(list: number[], field: FieldName): number | null {
  const [min, max] = RANGE[field];
  if (list.length < 2 || list[0] !== min) return null;
  const s = list[1] - list[0];
  if (s <= 0 || list.length !== Math.floor((max - min) / s) + 1) return null;
  return list.every((v, i) => v === min + i * s) ? s : null;
}

function joinList(items: string[]): string {
  if (items.length <= 1) return items.join("");
  if (items.length === 2) return `${items[0]} and ${items[1]}`;
  return `${items.slice(0, -1).join(", ")}, and ${items[items.length - 1]}`;
}

function ordinal(n: number): string {
  const teen = n % 100 >= 11 && n % 100 <= 13;
  const suffix = teen ? "th" : ({ 1: "st", 2: "nd", 3: "rd" } as Record<number, string>)[n % 10] ?? "th";
  return `${n}${suffix}`;
}

const two = (n: number) => String(n).padStart(2, "0");

function clock(hour: number, minute: number): string {
  const h = hour % 12 === 0 ? 12 : hour % 12;
  return `${h}:${two(minute)} ${hour >= 12 ? "PM" : "AM"}`;
}

function describe(c: ParsedCron | null): string {
  if (!c) return "custom schedule";
  const star = (f: CronField) => f === "*";
  if (star(c.hour) && star(c.dom) && star(c.month) && star(c.dow)) {
    if (c.minute === "*") return "every minute";
    const s = evenStep(c.minute, "minute");
    if (s === 1) return "every minute";
    if (s !== null) return `every ${s} minutes`;
  }
  const oneMinute = c.minute !== "*" && c.minute.length === 1 ? c.minute[0] : null;
  if (oneMinute !== null && star(c.dom) && star(c.month) && star(c.dow)) {
    const suffix = oneMinute === 0 ? "on the hour" : `at :${two(oneMinute)}`;
    const s = c.hour === "*" ? 1 : evenStep(c.hour, "hour");
    if (s === 1) return `every hour, ${suffix}`;
    if (s !== null) return `every ${s} hours, ${suffix}`;
  }
  if (oneMinute !== null && c.hour !== "*") {
    const times = joinList(c.hour.map((h) => clock(h, oneMinute)));
    if (c.dow !== "*" && star(c.dom) && star(c.month)) {
      const d = c.dow.join(",");
      const prefix = d === "1,2,3,4,5" ? "weekdays" : d === "0,6" ? "weekends" : joinList(c.dow.map((i) => DAY_PLURALS[i]));
      return `${prefix} at ${times}`;
    }
    if (c.dom !== "*" && star(c.dow) && star(c.month)) {
      return `${joinList(c.dom.map(ordinal))} of each month at ${times}`;
    }
    if (star(c.dow) && star(c.dom) && star(c.month)) return `daily at ${times}`;
  }
  return "custom schedule";
}

/** The schedule in words ("Weekdays at 9:00 AM"), or "Custom schedule". */
export function humanizeCron(expr: string): string {
  const text = describe(parseCron(expr));
  return text.charAt(0).toUpperCase() + text.slice(1);
}
