// Keeps the frame alive when a screen fails to render: the failed part is
// replaced by its error text ("Error: …"), and the owner can move on to
// another screen or try again once the data changed (a new resetKey).
import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  resetKey: unknown;
  fallback: (message: string, retry: () => void) => ReactNode;
  children?: ReactNode;
}

interface State {
  failure: unknown;
  failed: boolean;
  key: unknown;
}

/** The text of an exception raised in the page. */
export function exceptionText(failure: unknown): string {
  return `Error: ${failure instanceof Error ? failure.message : String(failure)}`;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failure: null, failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(failure: unknown): Partial<State> {
    return { failure, failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.key) return { key: props.resetKey, failed: false, failure: null };
    return null;
  }

  componentDidCatch(failure: unknown, info: ErrorInfo): void {
    console.error(failure, info.componentStack);
  }

  render() {
    if (this.state.failed)
      return this.props.fallback(exceptionText(this.state.failure), () => this.setState({ failed: false, failure: null }));
    return this.props.children;
  }
}
