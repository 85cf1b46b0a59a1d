// The Telegram bot: its token, a test of it, the linked clients and pairing.
import { useId, useRef, useState } from "react";
import { toast } from "sonner";
import { errorText, invoke, type PairingInfo, type TelegramConfig } from "../../bridge";
import { openUrl } from "../../bridge/shell";
import { useListen } from "../../bridge/useListen";
import { useNative } from "../../bridge/useNative";
import { Button, DotFile, Input, RecordFault } from "../../components/ui";
import { useLatest } from "../../lib/useLatest";
import { useRecordFault } from "../../lib/useRecordFault";

export const FALLBACK_TELEGRAM: TelegramConfig = {
  botToken: "",
  allowedUsername: "",
  allowedClients: [],
  defaultBackend: "claude",
};

const withDefaults = (c: Partial<TelegramConfig> | null | undefined): TelegramConfig => ({
  ...FALLBACK_TELEGRAM,
  ...(c ?? {}),
  allowedClients: Array.isArray(c?.allowedClients) ? c.allowedClients : [],
});

const description = (e: unknown) => errorText(e, "") || undefined;

/** The Telegram state of the settings view, loaded and subscribed from the view's mount. */
export function useTelegram() {
  // A failed read shows the empty configuration.
  const config = useNative(() => invoke("get_telegram_config").then(withDefaults, () => FALLBACK_TELEGRAM), []);
  const { value: cfg, set: setCfg } = config;
  const [testing, setTesting] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [pairing, setPairing] = useState<PairingInfo | null>(null);
  const cfgRef = useLatest(cfg);
  // The token save that is still on its way; pairing reads the stored token, so it waits for it.
  const pendingSave = useRef<Promise<void>>(Promise.resolve());
  // While telegram.json cannot be read the bot is off and saves are refused.
  const { fault, recheck } = useRecordFault("get_telegram_fault");

  useListen("telegram-paired", () => {
    invoke("get_telegram_config").then(
      (c) => setCfg(withDefaults(c)),
      () => {},
    );
    setPairing(null);
  });

  /** Keeps what the user is typing while taking everything else from `stored`. */
  const adopt = (stored: TelegramConfig) =>
    setCfg((c) => ({ ...stored, botToken: c ? c.botToken : stored.botToken }));

  // The bot loop writes telegram.json too (it links clients and clears the one-shot
  // rule), so the token goes into the configuration as stored now, not as loaded.
  const saveToken = () => {
    const typed = cfgRef.current?.botToken;
    if (typed === undefined) return;
    const run = async () => {
      let stored: TelegramConfig;
      try {
        stored = withDefaults(await invoke("get_telegram_config"));
      } catch {
        stored = cfgRef.current ?? FALLBACK_TELEGRAM;
      }
      if (stored.botToken === typed) {
        adopt(stored);
        return;
      }
      const next = { ...stored, botToken: typed };
      try {
        await invoke("save_telegram_config", { config: next });
        adopt(next);
      } catch (e) {
        toast.error("Couldn't save Telegram settings", { description: description(e) });
        void recheck();
      }
    };
    pendingSave.current = pendingSave.current.then(run);
  };

  const test = async () => {
    const token = cfgRef.current?.botToken ?? "";
    setTesting(true);
    try {
      const r = await invoke("telegram_test_token", { token });
      if (r.ok) toast.success(`Connected to ${r.username ? `@${r.username}` : "bot"}`);
      else toast.error("Token rejected", { description: r.error || undefined });
    } catch (e) {
      toast.error("Test failed", { description: description(e) });
    } finally {
      setTesting(false);
    }
  };

  const link = async () => {
    setGenerating(true);
    try {
      await pendingSave.current;
      const p = await invoke("telegram_start_pairing");
      setPairing(p);
    } catch (e) {
      toast.error(errorText(e, "Couldn't start pairing"));
    } finally {
      setGenerating(false);
    }
  };

  const revoke = async (id: number) => {
    try {
      const c = await invoke("telegram_revoke_client", { id });
      setCfg(withDefaults(c));
    } catch (e) {
      toast.error(errorText(e, "Couldn't revoke client"));
      void recheck();
    }
  };

  return { cfg, setCfg, fault, testing, generating, pairing, saveToken, test, link, revoke };
}

export function TelegramSection({ tg }: { tg: ReturnType<typeof useTelegram> }) {
  const { cfg, setCfg, fault, testing, generating, pairing, saveToken, test, link, revoke } = tg;
  const tokenId = useId();
  if (!cfg) return null;
  const noToken = cfg.botToken === "";

  return (
    <div className="flex flex-col gap-4" data-testid="telegram-section">
      {fault !== undefined && (
        <RecordFault title="The Telegram file could not be read, so the bot is off." fault={fault} testId="telegram-fault">
          It was left as it is: changes here are not saved until you repair or remove <DotFile name="telegram.json" />.
        </RecordFault>
      )}
      <div className="flex flex-col gap-1.5">
        <label htmlFor={tokenId} className="text-sm font-medium text-fg">
          Bot token
        </label>
        <div className="flex gap-2">
          <Input
            id={tokenId}
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={cfg.botToken}
            onChange={(e) => {
              const botToken = e.target.value;
              setCfg((c) => (c ? { ...c, botToken } : c));
            }}
            onBlur={saveToken}
            placeholder="123456789:ABCdefGhIJKlmNoPQRstuVWxyz from @BotFather"
            className="min-w-0 flex-1 font-mono placeholder:font-sans placeholder:text-muted"
          />
          <Button variant="outline" disabled={testing || noToken} onClick={test}>
            {testing ? "Testing…" : "Test"}
          </Button>
        </div>
      </div>

      <div className="flex flex-col gap-1.5">
        <span className="text-sm font-medium text-fg">Connected clients</span>
        {cfg.allowedClients.length === 0 ? (
          <p className="text-sm text-muted" data-testid="no-clients">
            No one is linked yet. Link your Telegram below — only linked clients can message the bot.
          </p>
        ) : (
          <ul className="flex flex-col gap-1.5" data-testid="client-list">
            {cfg.allowedClients.map((c) => (
              <li key={c.id} className="flex items-center gap-3 rounded-md border border-line px-3 py-1.5 text-sm" data-testid="client">
                <span className="min-w-0 flex-1 truncate text-fg">
                  {c.firstName || "Telegram user"}
                  {c.username ? ` (@${c.username})` : ""}
                </span>
                <Button variant="ghost" size="sm" className="text-danger" onClick={() => revoke(c.id)}>
                  Revoke
                </Button>
              </li>
            ))}
          </ul>
        )}
      </div>

      <div>
        <Button variant="primary" disabled={generating || noToken} onClick={link}>
          {generating ? "Generating…" : "Link Telegram"}
        </Button>
      </div>

      {pairing && (
        <div className="rounded-md border border-brand/40 bg-brand/10 px-3 py-2.5 text-sm text-fg" data-testid="pairing-panel">
          {pairing.deepLink ? (
            <>
              <p>
                Open in Telegram and press <strong>Start</strong> to link:
              </p>
              <button
                type="button"
                className="mt-1 break-all text-left text-brand underline underline-offset-2 hover:opacity-80"
                onClick={() => openUrl(pairing.deepLink!).catch(() => {})}
              >
                {pairing.deepLink}
              </button>
              <p className="mt-1 text-xs text-muted">Listening… this closes automatically once you press Start.</p>
            </>
          ) : (
            <p className="break-all">
              Send <code className="rounded bg-bg px-1 py-0.5 font-mono text-xs">/start {pairing.code}</code> to your bot
              to link.
            </p>
          )}
        </div>
      )}

      <p className="text-xs text-muted">
        Only linked clients can talk to the bot. Linking binds your permanent Telegram ID via a one-time code — usernames
        shown are labels only, so renaming can't lock you out or let someone impersonate you. Code expires in 10 min.
      </p>
    </div>
  );
}
