// Card checkout: the CLI makes a purchase session and answers with the address
// of the maker's checkout page, which opens in the system browser. Only that
// page, over https, is ever opened from here.
import { openUrl } from "../bridge/shell";
import { runCliJson } from "./cli";

export const CHECKOUT_HOST = "checkout.corvane.com";
export const LAST_EMAIL_KEY = "corvane-agents:last-email";

export const NO_CHECKOUT_URL = "No checkout URL returned";
export const INVALID_CHECKOUT_URL = "Invalid Corvane checkout URL";

/** The checkout address in a `buy` answer, checked; throws an Error otherwise. */
export function checkoutUrl(result: unknown): string {
  const raw =
    typeof result === "string"
      ? result
      : result && typeof result === "object" && typeof (result as { url?: unknown }).url === "string"
        ? (result as { url: string }).url
        : null;
  let url: URL;
  try {
    if (raw == null) throw new Error();
    url = new URL(raw);
  } catch {
    throw new Error(NO_CHECKOUT_URL);
  }
  if (url.protocol !== "https:" || url.hostname !== CHECKOUT_HOST) throw new Error(INVALID_CHECKOUT_URL);
  return raw!;
}

function storedEmail(): string | null {
  try {
    const v = localStorage.getItem(LAST_EMAIL_KEY)?.trim();
    return v ? v : null;
  } catch {
    return null;
  }
}

export interface CheckoutRequest {
  wallet: string;
  token: string;
  chain: string;
  amount: number;
}

/** Opens the purchase page for a wallet, or rejects (CLI message, or an Error of the checks above). */
export async function openCheckout({ wallet, token, chain, amount }: CheckoutRequest): Promise<void> {
  const email = storedEmail();
  const args = ["buy", "--token", token, "--chain", chain, "--amount", String(amount), "--wallet", wallet];
  if (email) args.push("--email", email);
  const url = checkoutUrl(await runCliJson(args));
  await openUrl(url);
}
