import { Modal } from "../components/Modal";
import { translate } from "../i18n";
import type { Snapshot } from "../types";

export function AboutDialog({ snapshot, onClose }: { snapshot: Snapshot | null; onClose: () => void }) {
  return (
    <Modal title={translate("Your local booking notebook")} onClose={onClose}>
      <div className="about-body">
        <p>{translate("Tidewell Desktop manages apartments, reservations, seasonal prices, payments, vouchers, invoices and backups.")}</p>
        <p>
          {translate(
            "Everything is entered manually and stored on this computer. There are no accounts, cloud services, or connections to booking platforms.",
          )}
        </p>
        <h3>{translate("Assistant integration")}</h3>
        <p>
          {translate(
            "The optional Tidewell Assistant plugin uses validated local actions. Your database upgrades automatically when you open a newer version.",
          )}
        </p>
        {snapshot && (
          <>
            <h3>{translate("Local database")}</h3>
            <code className="database-path">{snapshot.databasePath}</code>
          </>
        )}
      </div>
    </Modal>
  );
}
