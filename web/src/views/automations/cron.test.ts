import { describe, expect, it } from "vitest";
import { humanizeCron, parseCron } from "./cron";

describe("humanizeCron", () => {
  it.each([
    ["0 9 * * 1-5", "Weekdays at 9:00 AM"],
    ["0 9 * * SAT,SUN", "Weekends at 9:00 AM"],
    ["0 9 * * sat,sun", "Weekends at 9:00 AM"],
    ["0 9 * * MON-FRI", "Weekdays at 9:00 AM"],
    ["30 8,17 * * *", "Daily at 8:30 AM and 5:30 PM"],
    ["0 0 1,15 * *", "1st and 15th of each month at 12:00 AM"],
    ["0 12 * * 1,3,5", "Mondays, Wednesdays, and Fridays at 12:00 PM"],
    ["*/15 * * * *", "Every 15 minutes"],
    ["*/7 * * * *", "Every 7 minutes"],
    ["0 */2 * * *", "Every 2 hours, on the hour"],
    ["5 * * * *", "Every hour, at :05"],
    ["* * * * *", "Every minute"],
    ["*/1 * * * *", "Every minute"],
    ["0,40 * * * *", "Every 40 minutes"],
    ["0,30 * * * *", "Every 30 minutes"],
    ["0,20,40 * * * *", "Every 20 minutes"],
    ["  0   9  *  *  * ", "Daily at 9:00 AM"],
    ["15 0,12,23 * * *", "Daily at 12:15 AM, 12:15 PM, and 11:15 PM"],
    ["0 9 2,3,11,12,13,21,22,23 * *", "2nd, 3rd, 11th, 12th, 13th, 21st, 22nd, and 23rd of each month at 9:00 AM"],
    ["0 9 * * 0", "Sundays at 9:00 AM"],
    ["0 9 * * 5,1,1", "Mondays and Fridays at 9:00 AM"],
    ["7 */1 * * *", "Every hour, at :07"],
    // Everything below is outside what the list describes.
    ["0 9 * * 7", "Custom schedule"],
    ["0,15,30 * * * *", "Custom schedule"],
    ["*/0 * * * *", "Custom schedule"],
    ["1-5/2 * * * *", "Custom schedule"],
    ["0 9 1 * 1", "Custom schedule"],
    ["0 9 * 1 *", "Custom schedule"],
    ["0,30 9 * * *", "Custom schedule"],
    ["5,10 * * * *", "Custom schedule"],
    ["0 9 * *", "Custom schedule"],
    ["0 0 9 * * *", "Custom schedule"],
    ["", "Custom schedule"],
    ["0 9 ? * *", "Custom schedule"],
    ["0 9 L * *", "Custom schedule"],
    ["0 9 * JAN *", "Custom schedule"],
    ["60 * * * *", "Custom schedule"],
    ["0 9 * * 5-1", "Custom schedule"],
    ["0 9 * * 1,,2", "Custom schedule"],
    ["0 9-17/2 * * *", "Custom schedule"],
    ["0 * * * 1", "Custom schedule"],
  ])("%j reads %j", (expr, text) => {
    expect(humanizeCron(expr)).toBe(text);
  });
});

describe("parseCron", () => {
  it("gives sorted distinct values and keeps a bare asterisk", () => {
    expect(parseCron("5,1,1-3 */6 * 2 TUE,mon")).toEqual({
      minute: [1, 2, 3, 5],
      hour: [0, 6, 12, 18],
      dom: "*",
      month: [2],
      dow: [1, 2],
    });
  });
});
