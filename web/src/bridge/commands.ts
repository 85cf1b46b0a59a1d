// The one table of every command the page calls: arguments as sent and the result
// relied on. `invoke` is typed from it, so a misspelt name or argument fails to build.
import type {
  Artifact,
  Attachment,
  Automation,
  BackendId,
  BackendStatus,
  CorvaneCliInfo,
  CorvaneUser,
  LoadSessionResult,
  NotificationPermission,
  PairingInfo,
  SessionMeta,
  Settings,
  SkillRecord,
  TelegramConfig,
  TelegramTestResult,
  UpdateInfo,
  UpdaterProgress,
} from "./records";
import type { ChatEventDelivery } from "./events";

type None = Record<string, never>;

export interface CommandTable {
  // Application settings, power and consent.
  load_settings: [None, Settings];
  save_settings: [{ settings: Settings }, Settings];
  get_settings_fault: [None, string | null];
  get_keep_awake: [None, boolean];
  set_keep_awake: [{ enabled: boolean }, null];
  get_launch_at_login: [None, boolean];
  set_launch_at_login: [{ enabled: boolean }, null];
  consent_version: [None, string];
  record_consent_activation: [None, null];
  // Agent back-ends.
  list_backends: [None, BackendStatus[]];
  install_backend: [{ name: BackendId }, null];
  signin_backend: [{ name: BackendId }, null];
  cancel_signin: [{ name: BackendId }, null];
  logout_backend: [{ name: BackendId }, null];
  // Chat turns and stored sessions.
  start_chat_turn: [
    {
      turnId: string;
      prompt: string;
      sessionId: string | null;
      cwd: string;
      backend: BackendId;
      attachments: Attachment[] | null;
    },
    null,
  ];
  stop_chat_turn: [{ turnId: string }, null];
  read_chat_attachment: [{ path: string; mediaType: string }, string];
  list_sessions: [None, SessionMeta[]];
  load_session: [
    { sessionId: string; source: string; cwd: string; beforeIdx?: number },
    LoadSessionResult,
  ];
  get_app_cwd: [None, string];
  // Tool service, skills and artifacts.
  run_corvane: [{ args: string[] }, string];
  corvane_api_artifact: [{ slug: string; args: { tool: string; params: unknown } }, { data: unknown; cached: boolean }];
  check_corvane_cli: [None, CorvaneCliInfo | null];
  check_corvane_auth: [None, boolean];
  corvane_user: [None, CorvaneUser | null];
  corvane_login_send: [{ email: string; captchaToken: string }, null];
  corvane_login_verify: [{ email: string; code: string }, null];
  list_skills: [None, SkillRecord[]];
  set_project_instructions: [{ prompt: string }, null];
  list_artifacts: [None, Artifact[]];
  read_artifact: [{ name: string }, string];
  read_artifact_cover: [{ slug: string }, string];
  // Automations.
  list_automations: [None, Automation[]];
  save_automation: [{ automation: Automation }, Automation];
  delete_automation: [{ id: string }, null];
  run_automation_now: [{ id: string }, null];
  reset_automation_session: [{ id: string }, null];
  // Telegram.
  get_telegram_config: [None, TelegramConfig];
  save_telegram_config: [{ config: TelegramConfig }, null];
  get_telegram_fault: [None, string | null];
  telegram_test_token: [{ token: string }, TelegramTestResult];
  telegram_start_pairing: [None, PairingInfo];
  telegram_revoke_client: [{ id: number }, TelegramConfig];
  // Built-in desktop-shell commands.
  "plugin:opener|open_url": [{ url: string }, null];
  "plugin:webview|set_webview_zoom": [{ value: number }, null];
  "plugin:app|version": [None, string];
  "plugin:app|name": [None, string];
  "plugin:notification|is_permission_granted": [None, boolean | null];
  "plugin:notification|request_permission": [None, NotificationPermission];
  "plugin:updater|check": [None, UpdateInfo | null];
  "plugin:updater|download_and_install": [None, null];
  "plugin:process|restart": [None, null];
  "plugin:window|start_dragging": [None, null];
  "plugin:window|internal_toggle_maximize": [None, null];
}

export type CommandName = keyof CommandTable;
export type CommandArgs<N extends CommandName> = CommandTable[N][0];
export type CommandResult<N extends CommandName> = CommandTable[N][1];

export interface EventTable {
  "chat-event": ChatEventDelivery;
  "signin-event": { backend: string; kind: string; line: string };
  "automation-event": { status?: string; [key: string]: unknown };
  "telegram-paired": unknown;
  "menu:new_chat": unknown;
  "menu:preferences": unknown;
  "menu:command_palette": unknown;
  "menu:view": string;
  "menu:nav": string;
  "menu:open_url": string;
  "menu:check_updates": unknown;
  "updater-progress": UpdaterProgress;
}

export type EventName = keyof EventTable;
