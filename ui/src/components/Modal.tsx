// A dialog on the native <dialog> element, shown modal: the page behind it is
// inert. Escape never closes it by itself: it asks onClose, and not at all
// while the dialog is busy. Clicking the backdrop does nothing.
//
// It opens with the focus on the first field of its form, or on the dialog
// itself when it has no form, never on the close button, where an Enter
// meant for the form would close it.
import { X } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";
import { translate } from "../i18n";

export interface ModalProps {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  busy?: boolean;
}

/** The first field of the dialog's form that takes input, if any. */
function firstField(dialog: HTMLDialogElement): HTMLElement | null {
  return dialog.querySelector<HTMLElement>(
    "form :is(input:not([type=hidden]), select, textarea):not(:disabled)",
  );
}

export function Modal({ title, children, onClose, busy = false }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const latest = useRef({ onClose, busy });
  latest.current = { onClose, busy };

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    let mounted = true;
    if (!dialog.open) dialog.showModal();
    (firstField(dialog) ?? dialog).focus();
    const escape = () => {
      if (!latest.current.busy) latest.current.onClose();
    };
    // Escape arrives as a keydown and then, unless that was prevented, as the
    // dialog's cancel event; take it once, at the keydown.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      escape();
    };
    const onCancel = (e: Event) => {
      e.preventDefault();
      escape();
    };
    // A close that did not come from us (a browser that closes a dialog on a
    // repeated Escape whatever the page says) must not leave the frame
    // believing the dialog is open: show it again while it is still wanted.
    const onClosed = () => {
      if (mounted && !dialog.open) dialog.showModal();
    };
    dialog.addEventListener("keydown", onKey);
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("close", onClosed);
    return () => {
      mounted = false;
      dialog.removeEventListener("keydown", onKey);
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("close", onClosed);
      if (dialog.open) dialog.close();
    };
  }, []);

  return (
    <dialog ref={ref} className="modal" tabIndex={-1} aria-labelledby="modal-title" aria-busy={busy}>
      <header className="modal-header">
        <div>
          <p className="eyebrow">{translate("TIDEWELL")}</p>
          <h2 id="modal-title">{title}</h2>
        </div>
        <button type="button" className="icon-button" aria-label={translate("Close dialog")} disabled={busy} onClick={onClose}>
          <X size={20} />
        </button>
      </header>
      {children}
    </dialog>
  );
}
