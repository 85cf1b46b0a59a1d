import { test, expect, acknowledge, shots, type FakeNative } from "./harness";
import type { Page } from "@playwright/test";

async function openShell(page: Page) {
  await acknowledge(page);
  await page.goto("/");
  await expect(page.getByTestId("shell")).toBeVisible();
}

/** The id of the next turn the page starts (or the last one, when it already has). */
async function nextTurn(native: FakeNative, past = false): Promise<{ turnId: string; [k: string]: any }> {
  return (await native.waitFor("start_chat_turn", past)).args as any;
}

const chatEvent = (native: FakeNative, turnId: string, payload: object) => native.emit("chat-event", { turn_id: turnId, payload });
const agent = (native: FakeNative, turnId: string, ...events: object[]) =>
  Promise.all(events.map((event) => chatEvent(native, turnId, { kind: "event", event })));

async function say(page: Page, text: string) {
  const box = page.getByRole("textbox", { name: "message" });
  await box.fill(text);
  await box.press("Enter");
}

test.describe("a live turn", () => {
  // Long scripted turns: room for a busy machine.
  test.slow();
  test("streams thinking, text, two tool calls and their results, then shows the failure", async ({ page, native }) => {
    // The page's clock, so that a thinking block lasts as long as the test says, however busy the machine.
    await page.clock.install();
    await openShell(page);
    const turnP = nextTurn(native);
    await say(page, "list files");
    const turn = await turnP;
    expect(turn).toMatchObject({ prompt: "list files", sessionId: null, cwd: "/home/u/.zudozudevu", backend: "claude", attachments: null });
    const reply = page.locator('[data-role="assistant"]');
    await expect(reply).toHaveText("Thinking");
    await expect(page.getByRole("textbox", { name: "message" })).toHaveValue("");

    const t = turn.turnId;
    // Held still from here, the clock makes the block shorter than a second.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await agent(native, t, { type: "session_init", session_id: "sess-1" }, { type: "thinking_start" }, { type: "thinking_delta", text: "secret plan" });
    await expect(reply.getByTestId("thinking")).toHaveText("Thinking…");
    await agent(native, t, { type: "thinking_stop" });
    // A block shorter than a second counts as one, in the singular.
    await expect(reply.getByTestId("thinking")).toHaveText("Thought for 1 second");
    await expect(reply).not.toContainText("secret plan");
    await page.clock.resume();

    await agent(
      native,
      t,
      { type: "text_start" },
      { type: "text_delta", text: "Here is **bold**, <b>raw</b> and [a link](https://example.com/x)\n\n" },
      { type: "text_delta", text: "![chart](https://example.com/chart.png) [bad](javascript:alert(1))\n\n" },
      { type: "text_delta", text: "```ts\nconst x: number = 1;\n```\n" },
    );
    await expect(reply.locator("strong")).toHaveText("bold");
    await expect(reply).toContainText("<b>raw</b>");
    await expect(reply.locator("pre.zz-code span[style*='color']").first()).toBeVisible();
    // A remote image is a link to it, never fetched (the harness fails any
    // request off the page's origin); a script address is dropped.
    await expect(reply.getByRole("link", { name: "🖼 chart" })).toHaveAttribute("href", "https://example.com/chart.png");
    await expect(reply.locator("img")).toHaveCount(0);
    expect(await reply.getByText("bad", { exact: true }).getAttribute("href")).toBe("");
    await reply.getByRole("link", { name: "a link" }).click();
    await expect.poll(() => native.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://example.com/x"]);

    await agent(
      native,
      t,
      { type: "tool_start", id: "t1", name: "Bash", input: { command: "ls", description: "" } },
      { type: "tool_start", id: "t2", name: "Read", input: { file_path: "/home/u/notes/a.txt" } },
    );
    const group = reply.getByTestId("tool-group");
    await expect(group).toContainText("Running 2 commands");
    await expect(group.getByRole("status", { name: "Running" })).toBeVisible();
    await agent(native, t, { type: "tool_result", id: "t1", output: "a.txt\nb.txt", is_error: false });
    await expect(group).toContainText("Running 2 commands");
    await agent(native, t, { type: "tool_result", id: "t2", output: "hello", is_error: false });
    await expect(group).toContainText("Ran 2 commands");
    await expect(group.getByRole("status")).toHaveCount(0);

    await group.getByRole("button", { name: "Ran 2 commands" }).click();
    const rows = group.getByTestId("tool-row");
    await expect(rows).toHaveText(["Ran command", "Read a.txt"]);
    await expect(rows.getByTestId("tool-icon")).toHaveCount(2);
    await rows.nth(0).getByRole("button").click();
    await expect(rows.nth(0).getByTestId("shell-block")).toContainText("$ ls");
    await expect(rows.nth(0).getByTestId("shell-block")).toContainText("b.txt");
    await rows.nth(1).getByRole("button").click();
    await expect(rows.nth(1)).toContainText("/home/u/notes/a.txt");
    await expect(rows.nth(1).locator("pre")).toHaveText("hello");

    await chatEvent(native, t, { kind: "error", message: "claude exited with exit status: 1" });
    await expect(page.getByTestId("chat-error")).toHaveText("claude exited with exit status: 1");
    await expect(page.getByRole("button", { name: "Stop" })).toHaveCount(0);
    await expect(page.getByRole("button", { name: "Send", exact: true })).toBeVisible();
  });

  test("a running turn shows it is working until its first visible text", async ({ page, native }) => {
    await openShell(page);
    const turnP = nextTurn(native);
    await say(page, "hello");
    const t = (await turnP).turnId;
    const reply = page.locator('[data-role="assistant"]');
    const working = reply.getByTestId("working");
    await expect(working).toHaveText("Thinking");
    // The reply message begins, but says nothing yet.
    await agent(native, t, { type: "text_start" }, { type: "text_delta", text: "  \n" });
    await expect(working).toBeVisible();
    // A running tool and an open thinking block say it themselves; once they are done, the indicator is back.
    await agent(native, t, { type: "tool_start", id: "t1", name: "Bash", input: { command: "ls" } });
    await expect(reply.getByRole("status", { name: "Running" })).toBeVisible();
    await expect(working).toHaveCount(0);
    await agent(native, t, { type: "tool_result", id: "t1", output: "a", is_error: false }, { type: "thinking_start" });
    await expect(reply.getByTestId("thinking")).toHaveText("Thinking…");
    await expect(working).toHaveCount(0);
    await agent(native, t, { type: "thinking_stop" });
    await expect(working).toBeVisible();
    await agent(native, t, { type: "text_start" }, { type: "text_delta", text: "Hi there" });
    await expect(reply).toContainText("Hi there");
    await expect(working).toHaveCount(0);
  });

  test("a single tool keeps its spinner until its result or a stop; messages typed meanwhile queue; stop keeps the queue", async ({ page, native }) => {
    await openShell(page);
    const firstP = nextTurn(native);
    await say(page, "first");
    const t = (await firstP).turnId;
    await agent(native, t, { type: "tool_start", id: "x", name: "WebSearch", input: { query: "sol" } });
    const row = page.getByTestId("tool-row");
    await expect(row).toHaveText("Searched web");
    await expect(row.getByRole("status", { name: "Running" })).toBeVisible();

    await say(page, "second");
    await say(page, "third");
    const queue = page.getByTestId("queue").getByRole("listitem");
    await expect(queue).toHaveText(["second", "third"]);
    await queue.nth(1).hover();
    await queue.nth(1).getByRole("button", { name: "Remove from queue" }).click();
    await expect(queue).toHaveText(["second"]);

    await page.getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => native.callsOf("stop_chat_turn").map((c) => c.args.turnId)).toEqual([t]);
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-status", "ready");
    // The stopped turn's late events are ignored; its open tool ends as stopped.
    await agent(native, t, { type: "tool_result", id: "x", output: "late", is_error: false });
    await chatEvent(native, t, { kind: "end" });
    await expect(row).toHaveAttribute("data-state", "stopped");
    await expect(row).toHaveText("Searched web· Stopped");
    await expect(row.getByRole("status", { name: "Running" })).toHaveCount(0);
    await expect(queue).toHaveText(["second"]);

    const nextP = nextTurn(native);
    await say(page, "fourth");
    const t2 = (await nextP).turnId;
    const drainP = nextTurn(native);
    await chatEvent(native, t2, { kind: "end" });
    expect((await drainP).prompt).toBe("second");
    await expect(page.getByTestId("queue")).toHaveCount(0);
  });
});

test.describe("a long reply at the bottom", () => {
  test.slow();
  test("scrolls in steps with its newest line in view; the space kept below it goes with the turn", async ({ page, native }) => {
    await openShell(page);
    const turnP = nextTurn(native);
    await say(page, "a long answer");
    const t = (await turnP).turnId;
    const area = page.getByTestId("message-area");
    const reply = page.locator('[data-role="assistant"]');
    await page.evaluate(() => {
      const box = document.querySelector('[data-testid="message-area"]')!;
      const w = window as unknown as { __scrolls: number };
      w.__scrolls = 0;
      box.addEventListener("scroll", () => w.__scrolls++, { passive: true });
    });
    await agent(native, t, { type: "text_start" });
    const LINES = 60;
    for (let i = 0; i < LINES; i++) {
      await agent(native, t, { type: "text_delta", text: `line ${i} of the answer\n\n` });
      const last = reply.locator("p", { hasText: `line ${i} of the answer` });
      await expect(last).toBeInViewport({ ratio: 1 });
    }
    const { scrolls, blank } = await page.evaluate(() => {
      const box = document.querySelector('[data-testid="message-area"]')!;
      const text = document.querySelector('[data-streaming] > div')!;
      return {
        scrolls: (window as unknown as { __scrolls: number }).__scrolls,
        blank: box.getBoundingClientRect().bottom - text.getBoundingClientRect().bottom,
      };
    });
    // Sixty lines run well past the screen, yet the view moved a few times, not once a line.
    expect(scrolls).toBeGreaterThan(0);
    expect(scrolls).toBeLessThan(LINES / 3);
    expect(blank).toBeGreaterThan(0);
    // The user's own scrolling is honoured: up, the view stays; the button brings the end back.
    await area.hover();
    await page.mouse.wheel(0, -600);
    const button = page.getByRole("button", { name: "Scroll to bottom" });
    await expect(button).toBeVisible();
    await agent(native, t, { type: "text_delta", text: "while away\n\n" });
    await expect(reply.locator("p", { hasText: "while away" })).not.toBeInViewport();
    await button.click();
    await expect(reply.locator("p", { hasText: "while away" })).toBeInViewport({ ratio: 1 });
    await agent(native, t, { type: "text_delta", text: "END." });
    await chatEvent(native, t, { kind: "end" });
    await expect(page.getByRole("button", { name: "Send", exact: true })).toBeVisible();
    // The turn over, nothing is left below its text and its end is still in view.
    const end = reply.locator("p", { hasText: "END." });
    await expect(end).toBeInViewport({ ratio: 1 });
    await expect
      .poll(() => page.evaluate(() => {
        const box = document.querySelector<HTMLElement>('[data-testid="message-area"]')!;
        const msg = [...box.querySelectorAll<HTMLElement>('[data-role="assistant"]')].at(-1)!;
        return { minHeight: msg.style.minHeight, under: Math.round(msg.getBoundingClientRect().height - msg.firstElementChild!.getBoundingClientRect().height), atEnd: box.scrollHeight - box.clientHeight - box.scrollTop <= 1 };
      }))
      .toEqual({ minHeight: "", under: 0, atEnd: true });
  });
});

test.describe("a very long reply", () => {
  test.slow();
  test("is drawn a run of blocks at a time near the screen, and all of it can be selected and copied", async ({ page, native, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await openShell(page);
    const turnP = nextTurn(native);
    await say(page, "a very long answer");
    const t = (await turnP).turnId;
    const LINES = 5000;
    // At once, as a burst: the page takes it in slices.
    await page.evaluate(
      ([turn, lines]) => {
        const send = (event: object) => window.__zz_receive!({ event: "chat-event", payload: { turn_id: turn, payload: { kind: "event", event } } });
        send({ type: "text_start" });
        for (let i = 0; i < lines; i++) send({ type: "text_delta", text: `line ${i} of a long answer, with *some* words.\n\n` });
        window.__zz_receive!({ event: "chat-event", payload: { turn_id: turn, payload: { kind: "end" } } });
      },
      [t, LINES] as const,
    );
    const reply = page.locator('[data-role="assistant"]');
    await expect(reply.locator("p", { hasText: `line ${LINES - 1} of a long answer` })).toBeInViewport();
    await expect(page.getByRole("button", { name: "Send", exact: true })).toBeVisible();
    // Thousands of blocks, a few hundred elements: the runs far above are one plain text each.
    const runs = reply.locator(".zz-md-run");
    expect(await runs.count()).toBeLessThan(LINES / 20);
    // (Those that came near the screen as the reply began are drawn in full.)
    expect(await reply.locator(".zz-md-run.zz-md-plain").count()).toBeGreaterThan((await runs.count()) / 2);
    expect(await reply.locator("p").count()).toBeLessThan(200);

    // Selected from its first word to its last, as a drag would, and copied.
    await page.evaluate(() => {
      const md = document.querySelector('[data-role="assistant"] .zz-md')!;
      const range = document.createRange();
      range.selectNodeContents(md);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
    });
    await page.keyboard.press("Control+c");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const numbers = [...copied.matchAll(/line (\d+) of a long answer/g)].map((m) => Number(m[1]));
    expect(numbers).toEqual(Array.from({ length: LINES }, (_, i) => i));
  });
});

test.describe("retries and a refused sign-in", () => {
  test.slow();
  const retry = (attempt: number, error_status: number | null, error: string) => ({
    kind: "status",
    retry: { attempt, max_retries: 10, error_status, error, retry_delay_ms: 1000 },
  });

  test("each retry shows quietly under Thinking until the reply comes", async ({ page, native }) => {
    await openShell(page);
    const turnP = nextTurn(native);
    await say(page, "hi");
    const t = (await turnP).turnId;
    const reply = page.locator('[data-role="assistant"]');
    await chatEvent(native, t, retry(1, 529, "overloaded"));
    await expect(reply.getByTestId("turn-status")).toHaveText("Retrying (attempt 1 of 10): the service is overloaded");
    await chatEvent(native, t, retry(2, null, "unknown"));
    await expect(reply).toHaveText("ThinkingRetrying (attempt 2 of 10): the service could not be reached");
    await expect(page.getByTestId("chat-error")).toHaveCount(0);
    await shots(page, "chat-retry");
    await agent(native, t, { type: "text_start" }, { type: "text_delta", text: "Hello" });
    await expect(reply).toHaveText("Hello");
    await expect(page.getByTestId("turn-status")).toHaveCount(0);
  });

  test("a refused sign-in brings the sign-in card at its first notice, with no banner over it", async ({ page, native }) => {
    await openShell(page);
    const turnP = nextTurn(native);
    await say(page, "hi");
    const t = (await turnP).turnId;
    // An earlier line had filled the banner; the card says it all.
    await chatEvent(native, t, { kind: "stderr", line: "error: something went wrong" });
    await expect(page.getByTestId("chat-error")).toBeVisible();
    await chatEvent(native, t, retry(1, 401, "authentication_failed"));
    await expect(page.getByTestId("backend-card")).toBeVisible();
    await expect(page.getByTestId("chat-view")).toHaveAttribute("data-status", "ready");
    await chatEvent(native, t, { kind: "error", message: "Claude could not sign in: 401 Unauthorized (authentication_failed)" });
    await expect(page.getByTestId("chat-error")).toHaveCount(0);
    await expect(page.getByRole("textbox", { name: "message" })).toHaveCount(0);
  });
});

test.describe("attachments", () => {
  /** Drops `n` small text files (or one of `bytes`) onto the page. */
  async function drop(page: Page, n: number, bytes = 5) {
    await page.evaluate(
      ([count, size]) => {
        const dt = new DataTransfer();
        for (let i = 0; i < count; i++) dt.items.add(new File([new Uint8Array(size).fill(65)], `f${i}.txt`, { type: "text/plain" }));
        document.body.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
        document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      },
      [n, bytes],
    );
  }

  test("eleven dropped files: ten are kept with a notice; they leave the composer once sent", async ({ page, native }) => {
    await openShell(page);
    await drop(page, 11);
    await expect(page.getByText("Too many files. Some were not added.")).toBeVisible();
    const chips = page.getByTestId("attachment");
    await expect(chips).toHaveCount(10);
    await chips.nth(9).getByRole("button", { name: "Remove attachment" }).click();
    await expect(chips).toHaveCount(9);

    const turnP = nextTurn(native);
    await say(page, "");
    await page.getByRole("textbox", { name: "message" }).press("Enter");
    const turn = await turnP;
    expect(turn.prompt).toBe("");
    expect(turn.attachments).toHaveLength(9);
    expect(turn.attachments[0]).toEqual({ name: "f0.txt", mediaType: "text/plain", dataUrl: "data:text/plain;base64,QUFBQUE=" });
    // Handed over: the composer is empty while the reply streams, so the next
    // message does not carry these files again.
    await expect(chips).toHaveCount(0);
    await expect(page.locator('[data-role="user"]').getByTestId("file-chip")).toHaveCount(9);
    await say(page, "and this");
    await chatEvent(native, turn.turnId, { kind: "end" });
    await expect.poll(async () => native.callsOf("start_chat_turn").length).toBe(2);
    expect(native.callsOf("start_chat_turn")[1].args).toMatchObject({ prompt: "and this", attachments: null });
  });

  test("a batch of only oversized files is refused with its notice", async ({ page }) => {
    await openShell(page);
    await drop(page, 1, 20 * 1024 * 1024 + 1);
    await expect(page.getByText("All files exceed the maximum size.")).toBeVisible();
    await expect(page.getByTestId("attachment")).toHaveCount(0);
  });
});

/** A Claude session of `total` records: a question and an answer in turn. */
function claudeRecords(total: number) {
  return Array.from({ length: total }, (_, i) =>
    i % 2 === 0
      ? { type: "user", uuid: `r${i}`, message: { content: `question ${i}` } }
      : { type: "assistant", uuid: `r${i}`, message: { content: [{ type: "text", text: `answer ${i}` }] } },
  );
}

function serveSession(native: FakeNative, records: unknown[]) {
  native.on("list_sessions", [{ id: "s1", mtime_ms: Date.now() - 60_000, preview: "stored chat", message_count: records.length, source: "claude" }]);
  native.on("load_session", (a: Record<string, any>) => {
    const end = a.beforeIdx !== undefined && a.beforeIdx <= records.length ? a.beforeIdx : records.length;
    const start = Math.max(0, end - 150);
    return { events: records.slice(start, end), start, total: records.length };
  });
}

test.describe("stored sessions", () => {
  test("draws every loaded message and offers earlier pages until the button goes away", async ({ page, native }) => {
    serveSession(native, claudeRecords(400));
    await openShell(page);
    await page.locator('[data-session="s1"]').click();
    const messages = page.locator("[data-message-id]");
    await expect(messages.last()).toHaveText("answer 399");
    const area = page.getByTestId("message-area");
    const button = page.getByRole("button", { name: "Load earlier messages" });
    // Every loaded message is drawn and the button is there without scrolling first.
    const pages = [["r250", 150], ["r100", 300], ["r0", 400]] as const;
    for (const [i, [first, count]] of pages.entries()) {
      await expect(messages).toHaveCount(count);
      await expect(messages.first()).toHaveAttribute("data-message-id", first);
      if (i === pages.length - 1) break;
      await expect(button).toHaveCount(1);
      // The user scrolls up to the button.
      await area.hover();
      await expect(async () => {
        await page.mouse.wheel(0, -100_000);
        expect(await area.evaluate((el) => el.scrollTop)).toBe(0);
      }).toPass();
      const before = page.locator(`[data-message-id="${first}"]`);
      const at = (await before.boundingBox())!.y;
      await button.click();
      // What the user was reading stays where it was.
      await expect(messages).toHaveCount(pages[i + 1][1]);
      await expect.poll(async () => Math.abs((await before.boundingBox())!.y - at)).toBeLessThan(2);
    }
    await expect(button).toHaveCount(0);
    expect(native.callsOf("load_session").map((c) => c.args.beforeIdx)).toEqual([undefined, 250, 100]);
  });

  test("the rail jumps to a user message and brings it to the top", async ({ page, native }) => {
    serveSession(native, claudeRecords(100));
    await openShell(page);
    await page.locator('[data-session="s1"]').click();
    await expect(page.locator("[data-message-id]").last()).toHaveText("answer 99");
    const rail = page.getByRole("navigation", { name: "Jump to message" });
    await expect(page.locator('[data-message-id="r0"]')).not.toBeInViewport();
    const bar = rail.getByRole("button", { name: "question 0", exact: true });
    await bar.hover();
    await expect(page.getByRole("tooltip")).toHaveText("question 0");
    await bar.click();
    const target = page.locator('[data-message-id="r0"]');
    await expect(target).toBeInViewport();
    await expect
      .poll(async () => {
        const area = await page.getByTestId("message-area").boundingBox();
        const box = await target.boundingBox();
        return Math.abs((box?.y ?? 1e9) - (area?.y ?? 0));
      })
      .toBeLessThan(40);
  });

  test("stored thinking, images of stored prompts and a failed first load", async ({ page, native }) => {
    const dir = "/home/u/.zudozudevu/.attachments/9c1d";
    const note = "\n\n[The user attached these files — read them from disk as needed:]\n";
    serveSession(native, [
      { type: "user", uuid: "u1", message: { content: `look${note}- ${dir}/01-a.png (image/png)\n- ${dir}/02-gone.png (image/png)\n` } },
      { type: "assistant", uuid: "a1", message: { content: [{ type: "thinking", thinking: "hmm" }, { type: "text", text: "A pixel." }] } },
    ]);
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
    native.on("read_chat_attachment", (a: Record<string, any>) => {
      if (a.path.endsWith("gone.png")) throw new (class {})();
      return pixel;
    });
    await openShell(page);
    await page.locator('[data-session="s1"]').click();
    await expect(page.getByTestId("thinking")).toHaveText("Thought for a few seconds");
    const user = page.locator('[data-role="user"]');
    await expect(user.getByRole("img", { name: "a.png" })).toHaveAttribute("src", pixel);
    await expect(user.getByTestId("file-chip")).toHaveText("gone.png");
    expect(native.callsOf("read_chat_attachment").map((c) => c.args)).toEqual([
      { path: `${dir}/01-a.png`, mediaType: "image/png" },
      { path: `${dir}/02-gone.png`, mediaType: "image/png" },
    ]);

    native.fail("load_session", "claude session s2 not found");
    native.on("list_sessions", [{ id: "s2", mtime_ms: Date.now(), preview: "other", message_count: 2, source: "claude" }]);
    await native.emit("automation-event", { status: "done" });
    await page.locator('[data-session="s2"]').click();
    await expect(page.getByTestId("chat-error")).toHaveText("claude session s2 not found");
  });
});

test.describe("code highlighting", () => {
  // Grammars the page itself fetched (a worker's fetches are its own).
  const pageGrammars = (page: Page) =>
    page.evaluate(() => performance.getEntriesByType("resource").filter((e) => /\/typescript-[^/]*\.js$/.test(e.name)).length);

  const cases: Array<{ name: string; setup: (page: Page) => Promise<unknown>; onPage: boolean }> = [
    { name: "in the worker, off the page", setup: async () => {}, onPage: false },
    {
      name: "on the page when a worker cannot be made",
      setup: (page) =>
        page.addInitScript(() => {
          window.Worker = class {
            constructor() {
              throw new DOMException("not here", "SecurityError");
            }
          } as unknown as typeof Worker;
        }),
      onPage: true,
    },
    {
      name: "on the page when the worker's script fails to load",
      setup: (page) => page.route(/highlight\.worker-[^/]*\.js$/, (route) => route.abort()),
      onPage: true,
    },
    {
      // The worker asks first; only its fetch fails.
      name: "on the page when the worker starts but cannot load a grammar",
      setup: async (page) => {
        let first = true;
        await page.route(/\/typescript-[^/]*\.js$/, (route) => (first ? ((first = false), route.abort()) : route.fallback()));
      },
      onPage: true,
    },
  ];

  for (const c of cases) {
    test(`a streamed code block gets its colours ${c.name}`, async ({ page, native }) => {
      await c.setup(page);
      const logged: string[] = [];
      page.on("console", (m) => {
        if (!m.text().startsWith("Failed to load resource")) logged.push(m.text());
      });
      await openShell(page);
      const turnP = nextTurn(native);
      await say(page, "show code");
      const t = (await turnP).turnId;
      const reply = page.locator('[data-role="assistant"]');
      await agent(native, t, { type: "text_start" }, { type: "text_delta", text: "```ts\nconst x: number = 1;\n" });
      await expect(reply.locator("pre.zz-code span[style*='color']").first()).toBeVisible();
      // The block grows: its new text is coloured in a later pass.
      await agent(native, t, { type: "text_delta", text: "let word = 'late';\n```\n" });
      await expect(reply.locator("pre.zz-code span[style*='color']", { hasText: "late" })).toBeVisible();
      expect(await pageGrammars(page)).toBe(c.onPage ? 1 : 0);
      expect(logged).toEqual([]);
    });
  }
});

for (const [width, height] of [
  [1180, 800],
  [720, 520],
] as const) {
  test(`a toast never covers the composer at ${width}×${height}`, async ({ page }) => {
    await page.setViewportSize({ width, height });
    await openShell(page);
    // Eleven files at once: one too many, which a toast says.
    const files = Array.from({ length: 11 }, (_, i) => ({ name: `f${i}.txt`, mimeType: "text/plain", buffer: Buffer.from("x") }));
    await page.getByTestId("file-chooser").setInputFiles(files);
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Too many files" });
    await expect(toast).toBeVisible();
    // The composer grew with its files; the toast moved up with it.
    await expect(page.getByTestId("attachment")).toHaveCount(10);
    await expect
      .poll(async () => {
        const t = (await toast.boundingBox())!;
        const c = (await page.getByTestId("composer").boundingBox())!;
        return t.y + t.height <= c.y;
      })
      .toBe(true);
  });
}
