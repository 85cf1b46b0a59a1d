import { afterEach, describe, expect, it } from "vitest";
import { act, render } from "@testing-library/react";
import { useEffect } from "react";
import { fakeNative } from "../test/fakeNative";
import { askSettingsAhead, useSettingsOwner } from "./useSettings";

afterEach(() => document.documentElement.classList.remove("dark"));

describe("settings at start", () => {
  it("asked ahead, they are read once, and their theme is in place when their first frame is drawn", async () => {
    const native = fakeNative({ answers: { load_settings: () => ({ theme: "dark" }) } });
    askSettingsAhead();
    // What a screen drawn with the settings sees once it is on screen (a
    // child's effects run before its parent's).
    const seen: boolean[] = [];
    function Screen() {
      useEffect(() => {
        seen.push(document.documentElement.classList.contains("dark"));
      }, []);
      return null;
    }
    function Root() {
      const { settings } = useSettingsOwner();
      return settings ? <Screen /> : null;
    }
    render(<Root />);
    await act(async () => {});
    expect(native.argsOf("load_settings")).toHaveLength(1);
    expect(seen).toEqual([true]);
  });
});
