// Why a stored record cannot be read, as the native side says: its reads then
// give the defaults and its saves are refused, so a view names the fault.
import { invoke } from "../bridge";
import { useNative } from "../bridge/useNative";

/** The read error of the record `cmd` asks about; undefined when it reads, or until known. */
export function useRecordFault(cmd: "get_settings_fault" | "get_telegram_fault") {
  const fault = useNative(
    () => invoke(cmd).then((f) => (typeof f === "string" && f !== "" ? f : undefined), () => undefined),
    [cmd],
  );
  /** Asks again, as after a refused save: the file may have been damaged or repaired since. */
  const recheck = fault.reload;
  return { fault: fault.value, recheck };
}
