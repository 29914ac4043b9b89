// The message of a failed save at the foot of an editor's form. A long form
// scrolls inside its dialog, so the message is brought into view when it
// appears: the owner sees why the save was refused without looking for it.
import { useLayoutEffect, useRef } from "react";

export function FormError({ message }: { message: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    ref.current?.scrollIntoView?.({ block: "center" });
  }, [message]);
  return (
    <div ref={ref} className="form-error" role="alert">
      {message}
    </div>
  );
}
