// Records exchanged with the native side, as the page reads them.

export type BackendId = "claude" | "codex";
export const BACKENDS: readonly BackendId[] = ["claude", "codex"];

export type Theme = "light" | "dark" | "system";

export interface Settings {
  theme: Theme;
  backend: BackendId;
  telemetryOptIn: boolean;
  notificationsEnabled: boolean;
  experimental: Record<string, unknown>;
}

export interface BackendStatus {
  id: string;
  label: string;
  version: string | null;
  authed: boolean;
}

export interface SessionMeta {
  id: string;
  mtime_ms: number;
  preview: string | null;
  message_count: number;
  source: string;
}

export interface CorvaneCliInfo {
  version?: string | null;
  path?: string | null;
}

export interface CorvaneUser {
  email?: string | null;
  [key: string]: unknown;
}

/** A file handed over with a chat message; `dataUrl` is a base64 data URL. */
export interface Attachment {
  name: string;
  mediaType: string;
  dataUrl: string;
}

export interface LoadSessionResult {
  events: unknown[];
  start: number;
  total: number;
}

/** A sibling Markdown file of a skill's SKILL.md. */
export interface SkillFile {
  filename: string;
  contents: string;
}

/** A skill as `list_skills` reads it (the list comes sorted). */
export interface SkillRecord {
  name: string;
  label?: string;
  summary?: string;
  description?: string;
  body?: string;
  skillDir?: string;
  /** "core", "template" or "user". */
  source?: string;
  siblings?: SkillFile[];
  [key: string]: unknown;
}

/** An artifact as `list_artifacts` reads it; `name` is its slug. */
export interface Artifact {
  name: string;
  title: string;
  description: string;
  /** "corvane" for the built-in ones, "user" for the user's own. */
  source: string;
}

export interface AutomationRunRecord {
  at: string;
  status: string;
  output: string | null;
}

/** A definition and its run record in one flat record, as `list_automations` gives it. */
export interface Automation {
  id: string;
  name: string;
  body: string;
  cron: string;
  backend: string;
  enabled: boolean;
  createdAt: string;
  sessionId: string | null;
  lastRun: string | null;
  lastStatus: "running" | "success" | "error" | null;
  lastOutput: string | null;
  recentRuns: AutomationRunRecord[];
}

export interface TelegramClient {
  id: number;
  username: string;
  firstName: string;
  pairedAt: string;
}

export interface TelegramConfig {
  botToken: string;
  allowedUsername: string;
  allowedClients: TelegramClient[];
  defaultBackend: string;
}

export interface TelegramTestResult {
  ok: boolean;
  username?: string | null;
  botId?: number | null;
  error?: string | null;
}

export interface PairingInfo {
  code: string;
  botUsername?: string | null;
  deepLink: string | null;
  expiresInSecs?: number;
}

export type NotificationPermission = "granted" | "denied" | "default";

/** A newer release the updater found: its version, release notes and date. */
export interface UpdateInfo {
  version: string;
  body?: string | null;
  date?: string | null;
}

/** One step of a running download and install (the `updater-progress` event). */
export type UpdaterProgress =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };
