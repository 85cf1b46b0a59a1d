// How lines of the agent program's standard error and agent error events are
// read: noise, a lost sign-in, or an error worth showing in the chat.

export const STDERR_IGNORE_PATTERNS: readonly RegExp[] = [
  /failed to record rollout items.*thread.*not found/i,
  /codex_core::session/i,
];

export const AUTH_FAILURE_PATTERNS: readonly RegExp[] = [
  /\b401\s+Unauthorized\b/i,
  /\bUnauthorized\b/,
  /\bNot\s+logged\s+in\b/i,
  /invalid\s+(api\s+)?key/i,
];

export const CHAT_ERROR_KEYWORDS: readonly string[] = ["error", "usage", "not found", "invalid"];

/** A retried request the service refused for its sign-in: retrying cannot help. */
export const isAuthRetry = (r: { error_status: number | null; error: string }) =>
  r.error_status === 401 || r.error === "authentication_failed";

export const isIgnoredStderr = (line: string) => STDERR_IGNORE_PATTERNS.some((p) => p.test(line));
export const isAuthFailure = (text: string) => AUTH_FAILURE_PATTERNS.some((p) => p.test(text));
export const hasErrorKeyword = (line: string) => {
  const l = line.toLowerCase();
  return CHAT_ERROR_KEYWORDS.some((k) => l.includes(k));
};
