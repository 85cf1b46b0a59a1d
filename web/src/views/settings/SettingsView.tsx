// The settings page: theme, default back-end and its sign-out, notifications,
// launch at login and keep-awake, and the Telegram bot.
import { useId, type ReactNode } from "react";
import { RadioGroup, Switch } from "radix-ui";
import { toast } from "sonner";
import { BACKENDS, errorText, invoke, type BackendId, type Settings, type Theme } from "../../bridge";
import { openUrl } from "../../bridge/shell";
import { Button, DotFile, RecordFault, cx } from "../../components/ui";
import { Select } from "../../dialogs/Select";
import { useNative } from "../../bridge/useNative";
import { switchError, useKeepAwake } from "../../lib/useKeepAwake";
import { useBackends } from "../../root/useBackendReadiness";
import { useSettings } from "../../root/useSettings";
import { isMac } from "../../lib/platform";
import { useRecordFault } from "../../lib/useRecordFault";
import { notificationPermission, requestNotificationPermission } from "./permission";
import { TelegramSection, useTelegram } from "./TelegramSection";

const THEMES: ReadonlyArray<{ value: Theme; title: string; help: string }> = [
  { value: "light", title: "Light", help: "Always light" },
  { value: "dark", title: "Dark", help: "Always dark" },
  { value: "system", title: "System", help: "Follow OS preference" },
];

const BACKEND_NAME: Record<BackendId, string> = { claude: "Claude", codex: "ChatGPT (Codex)" };

const NOTIFICATION_SETTINGS = "x-apple.systempreferences:com.apple.preference.notifications";

function texts(mac: boolean) {
  return mac
    ? {
        permission: "macOS hasn't granted permission — banners won't show until you allow them.",
        automations: "Automations only run while your Mac is awake. Keep it awake so they keep firing with the lid closed.",
        launch: "Start ZudoZudevu in the menu bar when you log in, so scheduled automations keep running after a reboot.",
        keepAwake:
          "While plugged in, keeps your Mac awake — even with the lid closed — so your Telegram bot and scheduled automations keep running. Asks for your admin password once. On battery, macOS still sleeps.",
      }
    : {
        permission: "The system hasn't granted permission — banners won't show until you allow them.",
        automations:
          "Automations only run while this computer is awake. Keep it awake so they keep firing with the lid closed.",
        launch: "Start ZudoZudevu in the system tray when you log in, so scheduled automations keep running after a reboot.",
        keepAwake:
          "Keeps this computer from sleeping — even with the lid closed, and on battery too — so your Telegram bot and scheduled automations keep running. Asks for your password once.",
      };
}

export default function SettingsView() {
  const { backends, signOutBackend: onSignOutBackend } = useBackends();
  // The signed-in back-ends, in the order claude, codex.
  const signedIn = BACKENDS.filter((b) => backends[b].authed);
  const { settings, save: store } = useSettings();
  const permission = useNative(notificationPermission, []);
  const keepAwake = useKeepAwake();
  // A failed read leaves the switch disabled.
  const launch = useNative(() => invoke("get_launch_at_login").then((v) => v === true), []);
  const telegram = useTelegram();
  const { fault, recheck } = useRecordFault("get_settings_fault");

  const save = (change: Partial<Settings>) => {
    store(change).catch((e) => {
      toast.error("Couldn't save that setting", { description: errorText(e, "") || undefined });
      void recheck();
    });
  };

  const toggleLaunch = async (enabled: boolean) => {
    try {
      await invoke("set_launch_at_login", { enabled });
      launch.set(enabled);
    } catch (e) {
      toast.error(switchError(e, false));
    }
  };

  const allow = async () => permission.set(await requestNotificationPermission());

  if (!settings) {
    return (
      <div className="mx-auto flex w-full max-w-2xl flex-col gap-4 px-4 py-6 sm:px-6" data-testid="settings-loading" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <div key={i} className="h-24 animate-pulse rounded-lg bg-panel" />
        ))}
      </div>
    );
  }

  const mac = isMac();
  const t = texts(mac);

  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col gap-8 px-4 py-6 sm:px-6" data-testid="settings-view">
      <h1 className="text-xl font-semibold text-fg">Settings</h1>

      {fault !== undefined && (
        <RecordFault title="The settings file could not be read, so the defaults are shown." fault={fault} testId="settings-fault">
          It was left as it is: changes here are not saved until you repair or remove <DotFile name="settings.json" />.
        </RecordFault>
      )}

      <Section title="Theme" help={<>Pick the app's color scheme. "System" tracks your OS setting.</>}>
        <RadioGroup.Root
          aria-label="Theme"
          value={settings.theme}
          onValueChange={(v) => save({ theme: v as Theme })}
          className="grid grid-cols-1 gap-2 sm:grid-cols-3"
        >
          {THEMES.map((o) => (
            <RadioGroup.Item
              key={o.value}
              value={o.value}
              aria-label={o.title}
              className="flex items-start gap-2 rounded-lg border border-line px-3 py-2.5 text-left hover:bg-accent data-[state=checked]:border-brand data-[state=checked]:bg-brand/10"
            >
              <span className="mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border border-line">
                <RadioGroup.Indicator className="h-2 w-2 rounded-full bg-brand" />
              </span>
              <span>
                <span className="block text-sm font-medium text-fg">{o.title}</span>
                <span className="block text-xs text-muted">{o.help}</span>
              </span>
            </RadioGroup.Item>
          ))}
        </RadioGroup.Root>
      </Section>

      <Section title="Default backend" help="Which agent powers new chats.">
        <div className="max-w-xs">
          <Select
            ariaLabel="Default backend"
            value={settings.backend}
            onValueChange={(v) => save({ backend: v as BackendId })}
            items={[
              { value: "claude", label: "Claude", text: "Claude" },
              { value: "codex", label: "ChatGPT (Codex)", text: "ChatGPT (Codex)" },
            ]}
          />
        </div>
        {signedIn.length > 0 && (
          <div className="mt-3 flex flex-col gap-2">
            {signedIn.map((b) => (
              <div key={b} className="flex items-center gap-3 text-sm text-fg" data-testid={`signed-in-${b}`}>
                <span className="min-w-0 flex-1">
                  Signed in to <em className="font-medium">{BACKEND_NAME[b]}</em>
                </span>
                <Button variant="outline" size="sm" onClick={() => onSignOutBackend(b)}>
                  Sign out
                </Button>
              </div>
            ))}
          </div>
        )}
      </Section>

      <Section title="Notifications" help="Let price alerts and wallet watchers fire a ZudoZudevu desktop banner when they trigger.">
        <SwitchRow
          label="Desktop notifications"
          help="Master switch for automation banners."
          checked={settings.notificationsEnabled}
          onChange={(v) => save({ notificationsEnabled: v })}
        />
        {settings.notificationsEnabled && permission.value === "not-granted" && (
          <div
            role="alert"
            data-testid="permission-warning"
            className="mt-3 flex flex-wrap items-center gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm text-fg"
          >
            <span className="min-w-0 flex-1 basis-64">{t.permission}</span>
            <Button variant="outline" size="sm" onClick={allow}>
              Allow
            </Button>
            {mac && (
              <Button variant="outline" size="sm" onClick={() => openUrl(NOTIFICATION_SETTINGS).catch(() => {})}>
                System Settings
              </Button>
            )}
          </div>
        )}
      </Section>

      <Section title="Automations" help={t.automations}>
        <div className="flex flex-col gap-4">
          <SwitchRow
            label="Launch at login"
            help={t.launch}
            checked={launch.value ?? false}
            disabled={launch.value === undefined}
            onChange={toggleLaunch}
          />
          <SwitchRow
            label="Keep agents running in the background"
            help={t.keepAwake}
            checked={keepAwake.enabled ?? false}
            disabled={keepAwake.enabled === undefined || keepAwake.busy}
            onChange={(on) => void keepAwake.change(on)}
          />
        </div>
      </Section>

      <Section
        title="Telegram"
        help="Drive the agent from Telegram. It runs automatically whenever a client is linked — no toggle. Only linked clients can message it, and conversations show up in your sessions list (switch with /sessions)."
      >
        <TelegramSection tg={telegram} />
      </Section>
    </div>
  );
}

function Section({ title, help, children }: { title: string; help: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section aria-labelledby={id} className="flex flex-col gap-3">
      <div>
        <h2 id={id} className="text-base font-semibold text-fg">
          {title}
        </h2>
        <p className="mt-0.5 text-sm text-muted">{help}</p>
      </div>
      {children}
    </section>
  );
}

function SwitchRow({
  label,
  help,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  help: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (v: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <label htmlFor={id} className="block text-sm font-medium text-fg">
          {label}
        </label>
        <p className="text-xs text-muted">{help}</p>
      </div>
      <Switch.Root
        id={id}
        checked={checked}
        disabled={disabled}
        onCheckedChange={onChange}
        className={cx(
          "relative mt-0.5 h-5 w-9 shrink-0 rounded-full border border-line bg-accent transition-colors",
          "data-[state=checked]:border-brand data-[state=checked]:bg-brand disabled:opacity-50",
        )}
      >
        <Switch.Thumb className="block h-4 w-4 translate-x-0.5 rounded-full bg-white shadow transition-transform data-[state=checked]:translate-x-4" />
      </Switch.Root>
    </div>
  );
}
