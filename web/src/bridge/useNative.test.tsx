import { describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { fakeNative } from "../test/fakeNative";
import { invoke } from "./index";
import { useNative } from "./useNative";

const read = (key: string) => invoke("list_skills").then(() => key);

describe("useNative", () => {
  it("gives the value, then the error of a failed reload beside the value it had", async () => {
    const native = fakeNative({ hold: ["list_skills"] });
    const { result } = renderHook(() => useNative(() => read("first"), []));
    expect(result.current).toMatchObject({ value: undefined, loading: true });
    await act(async () => native.held[0].resolve([]));
    expect(result.current).toMatchObject({ value: "first", error: undefined, loading: false });
    act(() => void result.current.reload());
    expect(result.current.loading).toBe(true);
    await act(async () => native.held[1].reject("gone"));
    expect(result.current).toMatchObject({ value: "first", error: "gone", loading: false });
  });

  it("drops an answer overtaken by a newer read, a local change or the unmount", async () => {
    const native = fakeNative({ hold: ["list_skills"] });
    let key = "a";
    const { result, rerender, unmount } = renderHook(({ k }) => useNative(() => read(k), [k]), { initialProps: { k: key } });
    key = "b";
    rerender({ k: key });
    expect(native.held).toHaveLength(2);
    // The newer read answers first; the older one's late answer changes nothing.
    await act(async () => native.held[1].resolve([]));
    await act(async () => native.held[0].resolve([]));
    expect(result.current.value).toBe("b");

    act(() => void result.current.reload());
    act(() => result.current.set("local"));
    await act(async () => native.held[2].resolve([]));
    expect(result.current.value).toBe("local");

    act(() => void result.current.reload());
    unmount();
    await act(async () => native.held[3].resolve([]));
    // Nothing is read once the component is gone.
    await act(() => result.current.reload());
    expect(native.calls).toHaveLength(4);
  });

  it("settles a reload when its read has", async () => {
    fakeNative({ answers: { list_skills: () => [] } });
    const { result } = renderHook(() => useNative(() => read("x"), []));
    await waitFor(() => expect(result.current.value).toBe("x"));
    await act(() => result.current.reload());
    expect(result.current.loading).toBe(false);
  });
});
