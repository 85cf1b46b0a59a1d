// The chat view lives with the chat; the view host finds it here.
export { ChatView, type ChatViewProps } from "../chat/ChatView";
