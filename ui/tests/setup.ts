// Test environment: Testing Library's matchers, cleanup after each test, and
// the parts of the native <dialog> element that jsdom lacks.
import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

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
