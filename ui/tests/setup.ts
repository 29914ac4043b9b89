// Test environment: Testing Library's matchers, cleanup after each test, the
// parts of the native <dialog> element that jsdom lacks, and waits for what a
// screen shows that hold on a busy two-core machine.
import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// findBy… and waitFor give up after this long (one second by default, which
// a loaded machine can spend rendering one screen).
configure({ asyncUtilTimeout: 15000 });

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__TIDEWELL_SHELL__;
  delete window.webkit;
});

const proto = HTMLDialogElement.prototype as HTMLDialogElement & { __patched?: boolean };
if (!proto.__patched) {
  proto.__patched = true;
  proto.showModal = function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}
