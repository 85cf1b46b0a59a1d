// What a chat turn streams to the page, as the native side writes it: one
// `chat-event` per step, `{turn_id, payload}`. An agent event's `type` names
// its fields, in the same model both agent programs' output is turned into.

export type AgentEvent =
  | { type: "session_init"; session_id: string }
  | { type: "text_start" }
  | { type: "text_delta"; text: string }
  | { type: "thinking_start" }
  | { type: "thinking_delta"; text: string }
  | { type: "thinking_stop" }
  | { type: "tool_start"; id: string; name: string; input: unknown }
  | { type: "tool_input_delta"; id: string; partial_json: string }
  | { type: "tool_input_stop"; id: string }
  | { type: "tool_result"; id: string; output: string; is_error: boolean }
  | { type: "turn_complete" }
  | { type: "error"; message: string };

export type AgentEventType = AgentEvent["type"];

/**
 * The agent program retries a request to its model service (attempt n of
 * `max_retries`); `error_status` is the service's HTTP status, null when it
 * was not reached, and `error` the program's word for the cause.
 */
export interface RetryNotice {
  attempt: number;
  max_retries: number;
  error_status: number | null;
  error: string;
  retry_delay_ms: number | null;
}

/**
 * One step of a turn: an agent event, a line the agent wrote to stderr, news
 * of a retried request (no event of the conversation, never an error by
 * itself), the turn's failure, or its end.
 */
export type ChatTurnEvent =
  | { kind: "event"; event: AgentEvent }
  | { kind: "stderr"; line: string }
  | { kind: "status"; retry: RetryNotice }
  | { kind: "error"; message: string }
  | { kind: "end" };

export interface ChatEventDelivery {
  turn_id: string;
  payload: ChatTurnEvent;
}
