// Figures for the chat under load, printed rather than asserted: a stream of
// 2,000 text deltas into one message, a burst of 20,000 at once and typing
// after it (beside a bare text box), and opening a 2,000-message transcript.
import { test, expect, acknowledge } from "./harness";
import type { Page } from "@playwright/test";

declare global {
  interface Window {
    __bench?: { longTasks: number[]; frames: number[]; stop: () => void };
  }
}

/** Starts collecting long tasks and frame times in the page. */
async function watch(page: Page) {
  await page.evaluate(() => {
    const longTasks: number[] = [];
    const frames: number[] = [];
    const po = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    po.observe({ type: "longtask" });
    let last = performance.now();
    let on = true;
    const tick = (t: number) => {
      frames.push(t - last);
      last = t;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__bench = {
      longTasks,
      frames,
      stop: () => {
        on = false;
        po.disconnect();
      },
    };
  });
}

async function report(page: Page, label: string, extra: Record<string, number>) {
  const r = await page.evaluate(() => {
    const b = window.__bench!;
    b.stop();
    const slow = b.frames.filter((f) => f > 1000 / 60 * 1.5);
    return {
      longTasks: b.longTasks.length,
      longestTask: Math.round(Math.max(0, ...b.longTasks)),
      over50: b.longTasks.filter((d) => d > 50).length,
      frames: b.frames.length,
      framesDropped: Math.round(slow.reduce((n, f) => n + f / (1000 / 60) - 1, 0)),
      longestFrame: Math.round(Math.max(0, ...b.frames)),
    };
  });
  const figures = { ...extra, ...r };
  console.log(`[bench] ${label}: ${Object.entries(figures).map(([k, v]) => `${k}=${v}`).join(" ")}`);
}

/** Sends a prompt from the composer; the turn's id, once the renderer's chunk is in as in a running app. */
async function startTurn(page: Page, native: { waitFor(cmd: string): Promise<{ args: unknown }> }, prompt: string) {
  await openShell(page);
  const box = page.getByRole("textbox", { name: "message" });
  await box.fill(prompt);
  await box.press("Enter");
  const turnId = ((await native.waitFor("start_chat_turn")).args as { turnId: string }).turnId;
  await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /Markdown-.*\.js$/.test(e.name)));
  return { box, turnId };
}

async function openShell(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
}

test.describe("chat benchmarks", () => {
  test.setTimeout(120_000);
  // One at a time, and each with a reading of the page left idle for the same
  // kind of span: on a busy machine the idle figures show what is the machine's.
  test.describe.configure({ mode: "serial" });

  test("idle page (reference)", async ({ page }) => {
    await openShell(page);
    await watch(page);
    await page.waitForTimeout(3000);
    await report(page, "idle 3 s", {});
  });

  test("2,000 text deltas streamed into one message", async ({ page, native }) => {
    const { turnId } = await startTurn(page, native, "write a long answer");
    await watch(page);
    const ms = await page.evaluate(async (turn) => {
      const send = (event: object) => window.__zz_receive!({ event: "chat-event", payload: { turn_id: turn, payload: { kind: "event", event } } });
      const pieces: string[] = [];
      for (let i = 0; i < 2000; i++) {
        if (i % 100 === 50) pieces.push("\n\n```ts\nconst total = items.reduce((n, x) => n + x.size, 0);\n```\n\n");
        else if (i % 20 === 19) pieces.push(` **point ${i}**.\n\n- item ${i}\n\n`);
        else pieces.push(`word${i} and more `);
      }
      const t0 = performance.now();
      send({ type: "text_start" });
      // One delivery per task, as the native side evaluates one script per event.
      for (const text of pieces) {
        await new Promise<void>((r) => setTimeout(r, 0));
        send({ type: "text_delta", text });
      }
      await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, turnId);
    await expect(page.locator('[data-role="assistant"]')).toContainText("word1998 and more");
    await report(page, "stream 2000 deltas", { totalMs: Math.round(ms) });
  });

  test("a burst of 20,000 text deltas, then typing 200 characters beside a bare text box", async ({ page, native }) => {
    const { box, turnId } = await startTurn(page, native, "a burst please");
    await page.evaluate((turn) => {
      const envelope = (event: object) => ({ event: "chat-event", payload: { turn_id: turn, payload: { kind: "event", event } } });
      const all = [envelope({ type: "text_start" })];
      for (let i = 0; i < 20000; i++) all.push(envelope({ type: "text_delta", text: i % 40 === 39 ? ` **point ${i}**.\n\n- item ${i}\n\n` : `the word${i} and ` }));
      all.push(envelope({ type: "text_delta", text: " END-OF-BURST." }));
      // As the native side delivers a burst: slices of about 256 KB of
      // messages, one task each.
      const slices: object[][] = [[]];
      let bytes = 0;
      for (const m of all) {
        const n = JSON.stringify(m).length;
        if (bytes + n > 256 * 1024 && slices.at(-1)!.length) {
          slices.push([]);
          bytes = 0;
        }
        slices.at(-1)!.push(m);
        bytes += n;
      }
      (window as unknown as { __slices: object[][] }).__slices = slices;
    }, turnId);
    await watch(page);
    const burst = await page.evaluate(async () => {
      const slices = (window as unknown as { __slices: Parameters<NonNullable<typeof window.__zz_receive>>[0][][] }).__slices;
      const t0 = performance.now();
      let deliver = 0;
      for (const slice of slices) {
        await new Promise<void>((r) => setTimeout(r, 0));
        const t = performance.now();
        for (const m of slice) window.__zz_receive!(m);
        deliver += performance.now() - t;
      }
      const t1 = performance.now();
      for (;;) {
        await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        if (document.querySelector('[data-role="assistant"]')?.textContent?.includes("END-OF-BURST")) break;
      }
      const t2 = performance.now();
      return { slices: slices.length, deliverMs: Math.round(deliver), lastTextMs: Math.round(t2 - t1), totalMs: Math.round(t2 - t0) };
    });
    await report(page, "burst of 20000 deltas", burst);
    await page.evaluate((turn) => window.__zz_receive!({ event: "chat-event", payload: { turn_id: turn, payload: { kind: "end" } } }), turnId);
    // Typing: the time from each key to the frame after it, in the
    // composer and then in a bare text box laid over the same page.
    const typed = "the quick brown fox jumps over the lazy dog ".repeat(5).slice(0, 200);
    const typing = async (target: ReturnType<Page["locator"]>, label: string) => {
      await target.click();
      await watch(page);
      await page.evaluate(() => {
        const w = window as unknown as { __keys: number[] };
        w.__keys = [];
        window.addEventListener(
          "keydown",
          () => {
            const at = performance.now();
            requestAnimationFrame(() => setTimeout(() => w.__keys.push(performance.now() - at), 0));
          },
          true,
        );
      });
      const t0 = Date.now();
      await target.pressSequentially(typed);
      await expect(target).toHaveValue(/lazy dog/);
      const keys = await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys.sort((x, y) => x - y));
      await report(page, label, {
        msPerKey: Math.round(((Date.now() - t0) / typed.length) * 10) / 10,
        keyToFrameMedianMs: Math.round(keys[keys.length >> 1] ?? -1),
        keyToFrameMaxMs: Math.round(keys.at(-1) ?? -1),
      });
    };
    await typing(box, "typing 200 characters after it");
    await page.evaluate(() => {
      const bare = document.createElement("textarea");
      bare.id = "bare";
      bare.style.cssText = "position:fixed;left:8px;top:8px;width:300px;height:64px;z-index:100";
      document.body.append(bare);
    });
    await typing(page.locator("#bare"), "typing 200 characters into a bare text box (reference)");
  });

  test("a 2,000-message transcript opened from the sidebar", async ({ page, native }) => {
    const records = Array.from({ length: 2000 }, (_, i) =>
      i % 2 === 0
        ? { type: "user", uuid: `r${i}`, message: { content: `question ${i}: what about **this**?` } }
        : {
            type: "assistant",
            uuid: `r${i}`,
            message: {
              content: [
                { type: "text", text: `Answer ${i}.\n\n- one\n- two\n\nSome \`code\` and a [link](https://example.com/${i}).` },
                { type: "tool_use", id: `t${i}`, name: "Bash", input: { command: `echo ${i}` } },
              ],
            },
          },
    );
    native.on("list_sessions", [{ id: "big", mtime_ms: Date.now(), preview: "big", message_count: 2000, source: "claude" }]);
    native.on("load_session", () => ({ events: records, start: 0, total: records.length }));
    await openShell(page);
    // The renderer's chunk is fetched when the chat view first shows.
    await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /Markdown-.*\.js$/.test(e.name)));
    await watch(page);
    await page.evaluate(() => {
      const w = window as any;
      w.__openAt = 0;
      w.__askAt = 0;
      w.__answerAt = 0;
      document.addEventListener("click", () => (w.__openAt ||= performance.now()), { capture: true, once: true });
      // From the page asking for the transcript until the answer reaches it
      // (the fake native side carrying 2,000 records through the test
      // browser's binding): the time that is not the page's.
      const zz = w.webkit.messageHandlers.zz;
      const post = zz.postMessage;
      zz.postMessage = (s: string) => {
        if (!w.__askAt && JSON.parse(s).cmd === "load_session") w.__askAt = performance.now();
        post(s);
      };
      const receive = w.__zz_receive;
      w.__zz_receive = (msg: any) => {
        if (!w.__answerAt && msg?.value?.events) w.__answerAt = performance.now();
        receive(msg);
      };
    });
    await page.locator('[data-session="big"]').click();
    const [paintMs, answerMs, nativeMs] = await page.evaluate(
      () =>
        new Promise<[number, number, number]>((resolve) => {
          const w = window as any;
          const done = () =>
            requestAnimationFrame(() =>
              setTimeout(() => resolve([performance.now() - w.__openAt, performance.now() - w.__answerAt, w.__answerAt - w.__askAt]), 0),
            );
          const check = () => (document.querySelector('[data-message-id="r1999"]') ? (done(), true) : false);
          if (check()) return;
          const mo = new MutationObserver(() => check() && mo.disconnect());
          mo.observe(document.body, { childList: true, subtree: true });
        }),
    );
    await expect(page.locator('[data-message-id="r1999"]')).toContainText("Answer 1999");
    await report(page, "open 2000-message transcript", {
      clickToPaintMs: Math.round(paintMs),
      answerToPaintMs: Math.round(answerMs),
      // The page's share of click-to-paint: before it asks, and after the answer.
      pageMs: Math.round(paintMs - nativeMs),
      fakeNativeMs: Math.round(nativeMs),
      drawn: await page.locator("[data-message-id]").count(),
    });
  });
});
