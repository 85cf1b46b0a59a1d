import { Profiler } from "react";
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { TooltipProvider } from "../components/ui";
import { Composer } from "./Composer";

function setup(streaming = true, initialText?: string) {
  const ops = { send: vi.fn(), interruptAndSend: vi.fn(), stop: vi.fn() };
  render(
    <TooltipProvider>
      <Composer streaming={streaming} ops={ops} initialText={initialText} autoFocus={initialText !== undefined} />
    </TooltipProvider>,
  );
  const box = screen.getByRole("textbox", { name: "message" }) as HTMLTextAreaElement;
  const type = (text: string) => fireEvent.change(box, { target: { value: text } });
  const key = async (init: KeyboardEventInit & { isComposing?: boolean; keyCode?: number }) => {
    await act(async () => {
      fireEvent.keyDown(box, { key: "Enter", ...init });
    });
  };
  return { ops, box, type, key };
}

describe("composer keys", () => {
  it("a key draws nothing but the box itself, unless the box turns empty or not", () => {
    const ops = { send: vi.fn(), interruptAndSend: vi.fn(), stop: vi.fn() };
    const draws = vi.fn();
    render(
      <TooltipProvider>
        <Profiler id="composer" onRender={draws}>
          <Composer streaming ops={ops} />
        </Profiler>
      </TooltipProvider>,
    );
    const box = screen.getByRole("textbox", { name: "message" }) as HTMLTextAreaElement;
    const type = (text: string) => fireEvent.change(box, { target: { value: text } });
    draws.mockClear();
    type("h");
    expect(screen.getByRole("button", { name: "Send now (interrupt)" })).toBeTruthy();
    const shown = draws.mock.calls.length;
    expect(shown).toBeGreaterThan(0);
    for (const text of ["he", "hel", "hell", "hello"]) type(text);
    expect(draws).toHaveBeenCalledTimes(shown);
    type("");
    expect(draws.mock.calls.length).toBeGreaterThan(shown);
  });

  it("a new chat opened with text shows it unsent, the caret after it, until Enter", async () => {
    const { ops, box, key } = setup(false, "Refresh my board");
    expect(box.value).toBe("Refresh my board");
    expect(document.activeElement).toBe(box);
    expect(box.selectionStart).toBe(16);
    expect(ops.send).not.toHaveBeenCalled();
    await key({});
    expect(ops.send).toHaveBeenCalledWith("Refresh my board", []);
  });

  it("Enter sends, Shift+Enter does not, and only spaces send nothing but empty the input", async () => {
    const { ops, box, type, key } = setup(false);
    type("hello");
    await key({ shiftKey: true });
    expect(ops.send).not.toHaveBeenCalled();
    await key({});
    expect(ops.send).toHaveBeenCalledWith("hello", []);
    type("   ");
    await key({});
    expect(ops.send).toHaveBeenCalledTimes(1);
    expect(box.value).toBe("");
  });

  it("Enter that confirms an input-method candidate does not send", async () => {
    const { ops, type, key, box } = setup(false);
    type("にほん");
    fireEvent.compositionStart(box);
    await key({});
    fireEvent.compositionEnd(box);
    await key({ keyCode: 229 });
    expect(ops.send).not.toHaveBeenCalled();
    await key({});
    expect(ops.send).toHaveBeenCalledWith("にほん", []);
  });

  it("Cmd+Enter in an empty composer sends nothing, but the next message interrupts", async () => {
    const { ops, type, key } = setup(true);
    await key({ metaKey: true });
    expect(ops.interruptAndSend).not.toHaveBeenCalled();
    type("now");
    await key({});
    expect(ops.interruptAndSend).toHaveBeenCalledWith("now", []);
    type("later");
    await key({});
    expect(ops.send).toHaveBeenCalledWith("later", []);
  });

  it("while streaming the send button shows only with text, titled for interrupting", () => {
    const { type } = setup(true);
    expect(screen.queryByRole("button", { name: /Send/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    type("x");
    expect(screen.getByRole("button", { name: "Send now (interrupt)" }).getAttribute("title")).toBe("Send now (interrupt)");
  });

  it("Backspace in an empty input removes the last attachment; pasted files are added", async () => {
    const { box } = setup(false);
    URL.createObjectURL ??= () => "blob:x";
    URL.revokeObjectURL ??= () => {};
    const files = [new File(["a"], "a.txt", { type: "text/plain" }), new File(["b"], "b.txt", { type: "text/plain" })];
    const items = files.map((f) => ({ kind: "file", getAsFile: () => f }));
    const paste = fireEvent.paste(box, { clipboardData: { items } });
    expect(paste).toBe(false); // the paste's own effect was suppressed
    expect(screen.getAllByTestId("attachment").map((e) => e.textContent)).toEqual(["a.txt", "b.txt"]);
    fireEvent.keyDown(box, { key: "Backspace" });
    expect(screen.getAllByTestId("attachment").map((e) => e.textContent)).toEqual(["a.txt"]);
    // Text pastes go into the input as usual.
    expect(fireEvent.paste(box, { clipboardData: { items: [{ kind: "string", getAsFile: () => null }] } })).toBe(true);
  });

  it("a second Enter while the files are still being read sends nothing more", async () => {
    const { ops, box, key } = setup(true);
    URL.createObjectURL ??= () => "blob:x";
    URL.revokeObjectURL ??= () => {};
    let release!: () => void;
    const read = new Promise<void>((r) => (release = r));
    vi.stubGlobal("fetch", async () => {
      await read;
      return { blob: async () => new Blob(["a"], { type: "text/plain" }) };
    });
    try {
      const file = new File(["a"], "a.txt", { type: "text/plain" });
      fireEvent.paste(box, { clipboardData: { items: [{ kind: "file", getAsFile: () => file }] } });
      await key({});
      expect(screen.queryAllByTestId("attachment")).toHaveLength(0);
      await key({});
      await act(async () => release());
      await vi.waitFor(() => expect(ops.send).toHaveBeenCalledTimes(1));
      expect(ops.send.mock.calls[0][1]).toEqual([{ name: "a.txt", mediaType: "text/plain", dataUrl: "data:text/plain;base64,YQ==" }]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
