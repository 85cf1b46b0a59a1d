import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../components/ui";

interface ViewBoundaryProps {
  viewKey: string;
  label: string | null;
  onBackToChat: () => void;
  onRetry?: () => void;
  children: ReactNode;
}

/** Keeps a failing view inside its own panel; the rest of the page stays usable. */
export class ViewErrorBoundary extends Component<ViewBoundaryProps, { error: unknown; attempt: number }> {
  state = { error: null as unknown, attempt: 0 };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("unknown") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ViewErrorBoundary]", this.props.viewKey, error, info.componentStack);
  }

  render() {
    if (!this.state.error) return <div key={this.state.attempt} className="contents">{this.props.children}</div>;
    const label = this.props.label || "This view";
    return (
      <div role="alert" className="flex h-full items-center justify-center p-8">
        <div className="max-w-md rounded-lg border border-line bg-panel p-6">
          <h2 className="text-base font-semibold text-fg">{label} hit a snag</h2>
          <p className="mt-2 text-sm text-muted">
            Something went wrong rendering this screen. Try again or return to chat — your other views are unaffected.
          </p>
          <div className="mt-4 flex gap-2">
            <Button variant="outline" onClick={() => {
                this.props.onRetry?.();
                this.setState((s) => ({ error: null, attempt: s.attempt + 1 }));
              }}>
              Try again
            </Button>
            <Button variant="primary" onClick={this.props.onBackToChat}>
              Back to chat
            </Button>
          </div>
        </div>
      </div>
    );
  }
}

/** The last line of defence for the whole window. */
export class RootErrorBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  state = { error: null as unknown };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("unknown") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ErrorBoundary]", error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div role="alert" className="flex h-full items-center justify-center bg-night p-8 text-[#e7e7ea]">
        <div className="max-w-md text-center">
          <h1 className="text-lg font-semibold">Something went wrong</h1>
          <p className="mt-2 text-sm opacity-70">The app hit an unexpected error. Reloading should get you back to your chats.</p>
          <Button variant="primary" className="mt-4" onClick={() => window.location.reload()}>
            Reload
          </Button>
        </div>
      </div>
    );
  }
}
