// One fake native side for the page's unit tests: records every command, answers
// from a table (null otherwise), and holds the commands named in `hold` open
// until the test settles them.
import { setTransport } from "../bridge";

export interface NativeCall {
  cmd: string;
  args: Record<string, any>;
}

export interface HeldCall extends NativeCall {
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

export interface FakeNativeOptions {
  /** Commands whose answer waits for the test. */
  hold?: readonly string[];
  /** Answers by command; a thrown value rejects the call. */
  answers?: Record<string, (args: Record<string, any>) => unknown>;
}

export function fakeNative({ hold = [], answers = {} }: FakeNativeOptions = {}) {
  const calls: NativeCall[] = [];
  const held: HeldCall[] = [];
  setTransport({
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (hold.includes(cmd)) return new Promise((resolve, reject) => held.push({ cmd, args, resolve, reject }));
      const answer = answers[cmd];
      try {
        return Promise.resolve(answer ? answer(args) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
  });
  return {
    calls,
    held,
    /** The argument objects of every call of `cmd`, in order. */
    argsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    /** The held call of `cmd` whose `key` argument is `value`. */
    heldWith: (cmd: string, key: string, value: unknown) => held.find((h) => h.cmd === cmd && h.args[key] === value),
  };
}

export type FakeNative = ReturnType<typeof fakeNative>;
