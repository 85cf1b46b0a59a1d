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
  const busy = useRef(false);
  const latest = useRef({ code, lang, dark });
  latest.current = { code, lang, dark };

  useEffect(() => {
    if (!resolveLang(lang) || busy.current) return;
    if (done && done.code === code && done.lang === lang && done.dark === dark) return;
    let alive = true;
    const run = () => {
      const want = latest.current;
      busy.current = true;
      highlight(want.code, want.lang, want.dark)
        .then((result) => {
          if (!alive || !result) return;
          setDone({ ...want, result });
        })
        .catch(() => {
          /* a grammar that fails to load leaves the block plain */
        })
        .finally(() => {
          busy.current = false;
        });
    };
    run();
    return () => {
      alive = false;
    };
    // `done` changes after each pass; a newer text then starts the next one.
  }, [code, lang, dark, done]);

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
