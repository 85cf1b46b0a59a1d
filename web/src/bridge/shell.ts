// Desktop-shell facilities, reached through built-in commands of the bridge.
import { invoke } from "./index";
import type { NotificationPermission, UpdateInfo } from "./records";

/** Opens an address in the system's default browser. */
export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url });
}

/** Sets the zoom factor of the main web view. */
export function setZoom(value: number): Promise<null> {
  return invoke("plugin:webview|set_webview_zoom", { value });
}

/** The application version string. */
export function appVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

/** Restarts the application; the promise never settles on success. */
export function restartApp(): Promise<null> {
  return invoke("plugin:process|restart");
}

/** Asks the updater for a newer release; null when this one is current. */
export function checkForUpdate(): Promise<UpdateInfo | null> {
  return invoke("plugin:updater|check");
}

/**
 * Downloads, verifies and installs the release the last check found; resolves
 * once installed. Progress arrives meanwhile as `updater-progress` events.
 */
export function downloadAndInstallUpdate(): Promise<null> {
  return invoke("plugin:updater|download_and_install");
}

/** Starts moving the window with the pointer (drag regions). */
export function startDragging(): Promise<null> {
  return invoke("plugin:window|start_dragging");
}

/** Maximises or restores the window (double click on a drag region). */
export function toggleMaximize(): Promise<null> {
  return invoke("plugin:window|internal_toggle_maximize");
}

function pagePermission(): NotificationPermission | undefined {
  try {
    return typeof Notification !== "undefined" ? Notification.permission : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Whether notifications are allowed. The page's own state answers when it is
 * decided; otherwise the shell is asked.
 */
export async function isPermissionGranted(): Promise<boolean> {
  const own = pagePermission();
  if (own && own !== "default") return own === "granted";
  return (await invoke("plugin:notification|is_permission_granted")) === true;
}

/** Asks for the notification permission. */
export function requestPermission(): Promise<NotificationPermission> {
  return invoke("plugin:notification|request_permission");
}
