import { useEffect, useRef, useState } from "react";
import { useDarkClass } from "../../lib/useDarkClass";
import { highlight, resolveLang, type Highlighted } from "./highlight";

interface Done {
  code: string;
  lang: string | undefined;
  dark: boolean;
  result: Highlighted;
}

/**
 * A fenced code block. It shows the plain text at once and the colours when the
 * grammar has arrived. While a block streams, the last highlighted text stays
 * coloured and only the newer tail is plain until the next pass, with at most
 * one pass in flight.
 */
export function CodeBlock({ code, lang }: { code: string; lang?: string }) {
  const dark = useDarkClass();
  const [done, setDone] = useState<Done | null>(null);
  // Bumped after each pass, so a text that changed meanwhile gets its own.
  const [passes, setPasses] = useState(0);
  const busy = useRef(false);
  const failed = useRef<string | undefined>(undefined);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!resolveLang(lang) || busy.current || failed.current === lang) return;
    if (done && done.code === code && done.lang === lang && done.dark === dark) return;
    const want = { code, lang, dark };
    busy.current = true;
    highlight(code, lang, dark)
      .then((result) => {
        if (mounted.current && result) setDone({ ...want, result });
      })
      .catch(() => {
        // A grammar that fails to load leaves the block plain; no retry loop.
        failed.current = want.lang;
      })
      .finally(() => {
        busy.current = false;
        if (mounted.current) setPasses((n) => n + 1);
      });
  }, [code, lang, dark, done, passes]);

  let body: React.ReactNode = code;
  let style: React.CSSProperties | undefined;
  if (done && done.lang === lang && done.dark === dark && code.startsWith(done.code)) {
    style = { background: done.result.bg, color: done.result.fg };
    const lines = done.result.tokens;
    body = (
      <>
        {lines.map((line, i) => (
          <span key={i}>
            {line.map((t, j) => (
              <span key={j} style={t.color ? { color: t.color } : undefined}>
                {t.content}
              </span>
            ))}
            {i < lines.length - 1 ? "\n" : null}
          </span>
        ))}
        {code.slice(done.code.length)}
      </>
    );
  }
  return (
    <pre className="zz-code" style={style} data-lang={lang || undefined}>
      <code>{body}</code>
    </pre>
  );
}
