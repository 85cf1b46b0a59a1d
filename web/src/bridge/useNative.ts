// Data a component reads from the native side: the value, the error of the last
// read and a reload. An answer that arrives after the component went away, or
// after a newer read (or a local change) overtook it, is dropped.
import { useCallback, useEffect, useRef, useState, type DependencyList, type SetStateAction } from "react";
import { useLatest } from "../lib/useLatest";

export interface NativeData<T> {
  /** Undefined until the first read answered; a failed read keeps the value it had. */
  value: T | undefined;
  /** The last read's failure; undefined once a read succeeds. */
  error: unknown;
  loading: boolean;
  /** Reads again (nothing once the component is gone); settles when that read has. */
  reload(): Promise<void>;
  /** Changes the value here, after the native side took the change. */
  set(value: SetStateAction<T | undefined>): void;
}

interface State<T> {
  value: T | undefined;
  error: unknown;
  loading: boolean;
}

/** Reads with `read` at mount and whenever `deps` change. */
export function useNative<T>(read: () => Promise<T>, deps: DependencyList): NativeData<T> {
  const [state, setState] = useState<State<T>>({ value: undefined, error: undefined, loading: true });
  const readLatest = useLatest(read);
  // Which read may still answer; a newer read or a local change moves it on.
  const turn = useRef(0);
  const mounted = useRef(false);

  const reload = useCallback(() => {
    if (!mounted.current) return Promise.resolve();
    const n = ++turn.current;
    setState((s) => (s.loading ? s : { ...s, loading: true }));
    return readLatest.current().then(
      (value) => {
        if (n === turn.current) setState({ value, error: undefined, loading: false });
      },
      (error) => {
        if (n === turn.current) setState((s) => ({ value: s.value, error, loading: false }));
      },
    );
  }, [readLatest]);

  const set = useCallback((value: SetStateAction<T | undefined>) => {
    turn.current++;
    setState((s) => ({
      value: typeof value === "function" ? (value as (v: T | undefined) => T | undefined)(s.value) : value,
      error: undefined,
      loading: false,
    }));
  }, []);

  useEffect(() => {
    const reads = turn;
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
      reads.current++;
    };
    // The caller's deps decide when to read again (checked by the hooks lint rule).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);

  return { ...state, reload, set };
}
