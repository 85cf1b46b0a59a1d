import { describe, expect, it } from "vitest";
import { applyProgress, failure, isQuietFailure, NETWORK_MESSAGE, progressText, type UpdateFlowState } from "./state";

describe("failure mapping", () => {
  it.each([
    // raw text → shown message (network), quiet in the background?
    ["error sending request: dns error: failed to lookup address", true, false],
    ["Could not fetch a valid release JSON from the remote", true, true],
    ["Connection refused (ECONNREFUSED)", true, false],
    ["getaddrinfo ENOTFOUND updates.example.com", true, false],
    ["operation timed out after 30000 ms", true, false],
    ["The device is Offline", true, false],
    ["failed to pull manifest", true, false],
    ["NetworkError when attempting to fetch resource.", true, true],
    ["the signature of the archive does not verify", false, true],
    ["minisign PUBKEY is malformed", false, true],
    ["server answered 404", false, true],
    ["update archive larger than 512 MB", false, false],
    ["disk full while unpacking", false, false],
  ])("%s", (raw, network, quiet) => {
    const s = failure(raw);
    expect(s).toEqual({ status: "error", message: network ? NETWORK_MESSAGE : raw, raw });
    expect(isQuietFailure(raw)).toBe(quiet);
  });

  it("takes an Error's message, else the text form, and marks install failures", () => {
    expect(failure(new Error("bad archive")).raw).toBe("bad archive");
    expect(failure(42)).toMatchObject({ message: "42", raw: "42" });
    expect(failure({ code: 1 }).raw).toBe("[object Object]");
    expect(failure("bad archive", true)).toEqual({ status: "error", message: "bad archive", raw: "bad archive", install: true });
  });
});

describe("download progress", () => {
  const downloading = (downloaded = 0, total: number | null = null): UpdateFlowState => ({ status: "downloading", downloaded, total });

  it("Started sets the size (none when absent), Progress adds up, Finished is ready", () => {
    let s = applyProgress(downloading(5, 9), { event: "Started", data: { contentLength: 1000 } });
    expect(s).toEqual(downloading(0, 1000));
    s = applyProgress(s, { event: "Progress", data: { chunkLength: 300 } });
    s = applyProgress(s, { event: "Progress", data: { chunkLength: 200 } });
    expect(s).toEqual(downloading(500, 1000));
    expect(applyProgress(s, { event: "Finished" })).toEqual({ status: "ready" });
    expect(applyProgress(downloading(), { event: "Started", data: {} })).toEqual(downloading(0, null));
    expect(applyProgress(downloading(), { event: "Started" })).toEqual(downloading(0, null));
  });

  it("ignores steps outside a download and payloads it cannot read", () => {
    const idle: UpdateFlowState = { status: "idle" };
    expect(applyProgress(idle, { event: "Finished" })).toBe(idle);
    const d = downloading(10, 100);
    for (const p of [null, { event: "Nope" }, { event: "Progress", data: { chunkLength: "x" } }, { event: "Progress" }]) {
      expect(applyProgress(d, p as never)).toBe(d);
    }
  });

  it.each([
    [0, null, "Downloading update…"],
    [0, 1000, "Downloading update… 0%"],
    [335, 1000, "Downloading update… 34%"],
    [1000, 1000, "Downloading update… 100%"],
    // More than announced never shows more than 100.
    [1500, 1000, "Downloading update… 100%"],
    [10, 0, "Downloading update…"],
  ])("%s of %s reads %s", (downloaded, total, text) => {
    expect(progressText(downloaded, total)).toBe(text);
  });
});
