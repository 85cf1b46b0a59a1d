// Whether desktop banners may show. On macOS the page's own permission state
// decides once it is settled; otherwise, and always on Linux (where the system
// has no per-application permission), the desktop shell answers.
import { invoke } from "../../bridge";
import { isMac } from "../../lib/platform";

export type Permission = "granted" | "not-granted";

function pageState(): string | undefined {
  try {
    return typeof Notification !== "undefined" ? Notification.permission : undefined;
  } catch {
    return undefined;
  }
}

/** The permission, or undefined when it cannot be learnt. */
export async function notificationPermission(): Promise<Permission | undefined> {
  if (isMac()) {
    const own = pageState();
    if (own === "granted") return "granted";
    if (own === "denied") return "not-granted";
  }
  try {
    const granted = await invoke("plugin:notification|is_permission_granted");
    return granted === true ? "granted" : granted === false ? "not-granted" : undefined;
  } catch {
    return undefined;
  }
}

/** Asks for the permission; anything but "granted", a failure included, is not granted. */
export async function requestNotificationPermission(): Promise<Permission> {
  try {
    const answer =
      isMac() && typeof Notification !== "undefined"
        ? await Notification.requestPermission()
        : await invoke("plugin:notification|request_permission");
    return answer === "granted" ? "granted" : "not-granted";
  } catch {
    return "not-granted";
  }
}
