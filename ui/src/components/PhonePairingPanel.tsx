// Pairing a phone with a code it scans (or types), and the phones already paired. Used by the share
// panel's dialog and by Settings.
import "./phone-pairing.css";
import { useEffect, useState } from "react";
import { useLanguage, useT } from "../lib/i18n";
import { desktopShareBridge, PHONE_APP_URL, readShareError, type ShareBridge } from "../lib/sharing";

export const PHONE_POLL_INTERVAL_MS = 3000;

export interface PairedPhone {
  id: string;
  label: string | null;
  createdAt?: number;
  lastSeenAt: number | null;
}

interface PhonePairing {
  id: string;
  code: string;
  pairUrl: string;
  qrSvg: string;
}

export const connectedPhones = (phones: readonly PairedPhone[]) => phones.filter((p) => p.lastSeenAt !== null && p.lastSeenAt !== undefined);

// The typed-code sentence names the phone web app; a build without its address names the
// service's own pairing site instead.
function phoneAppAddress(pairing: PhonePairing): string {
  if (PHONE_APP_URL) return PHONE_APP_URL;
  try {
    return new URL(pairing.pairUrl).origin;
  } catch {
    return pairing.pairUrl;
  }
}

export function PhonePairingPanel({ makeCode, bridge = desktopShareBridge() }: { makeCode: boolean; bridge?: ShareBridge }) {
  const t = useT();
  const language = useLanguage();
  const [phones, setPhones] = useState<PairedPhone[]>([]);
  const [pairing, setPairing] = useState<PhonePairing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { invoke } = bridge;
  const connected = connectedPhones(phones);
  const used = pairing !== null && connected.some((p) => p.id === pairing.id);
  const waiting = pairing !== null && !used;

  useEffect(() => {
    if (!makeCode) return;
    let live = true;
    setError(null);
    invoke<PhonePairing>("phone_connect", { label: null }).then(
      (made) => live && setPairing(made),
      (failure) => live && setError(readShareError(failure).message),
    );
    return () => {
      live = false;
    };
  }, [makeCode, invoke]);

  // The list at once; while a new code waits for its phone, again every few seconds.
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke<PairedPhone[]>("phone_list").then(
        (list) => live && Array.isArray(list) && setPhones(list),
        () => undefined,
      );
    void read();
    const timer = waiting ? setInterval(read, PHONE_POLL_INTERVAL_MS) : null;
    return () => {
      live = false;
      if (timer) clearInterval(timer);
    };
  }, [waiting, invoke]);

  const disconnect = (phone: PairedPhone) => {
    invoke("phone_disconnect", { id: phone.id }).then(
      () => setPhones((list) => list.filter((p) => p.id !== phone.id)),
      (failure) => setError(readShareError(failure).message),
    );
  };

  const day = (ms: number) => new Date(ms).toLocaleDateString(language, { day: "numeric", month: "short" });
  const steps = (name: string, lines: string[]) => (
    <section className="phone-steps">
      <h4>{name}</h4>
      <ol>
        {lines.map((line) => (
          <li key={line}>{t(line)}</li>
        ))}
      </ol>
    </section>
  );

  return (
    <div className="phone-pairing">
      {makeCode && (
        <div className="phone-code">
          {pairing ? (
            <img src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(pairing.qrSvg)}`} width={240} height={240} alt={t("Code that connects your phone")} />
          ) : (
            !error && <p role="status">{t("Making a code…")}</p>
          )}
          {pairing && !used && (
            <p className="phone-typed">
              {t("Or type")} <strong>{pairing.code}</strong> {t("at {address}. It works once and expires in 15 minutes.", { address: phoneAppAddress(pairing) })}
            </p>
          )}
          {used && <p role="status" className="phone-connected">{t("Connected. You can close this.")}</p>}
        </div>
      )}
      {error && <p role="alert" className="phone-error">{error}</p>}
      <h3>{t("Put it on your home screen")}</h3>
      <div className="phone-steps-pair">
        {steps(t("iPhone"), [
          "Point the Camera app at the code and tap the link that appears.",
          "In Safari, tap the Share button (the square with an arrow).",
          "Scroll down and tap Add to Home Screen, then Add.",
          "Open Tavrin from your home screen. If it asks, type the code.",
        ])}
        {steps(t("Android"), [
          "Point the camera at the code and tap the link that appears.",
          "In Chrome, tap the menu (three dots, top right).",
          "Tap Add to Home screen, then Install.",
          "Open Tavrin from your home screen.",
        ])}
      </div>
      {connected.length > 0 && (
        <>
          <h3>{t("Connected phones")}</h3>
          <ul className="phone-list" aria-label={t("Connected phones")}>
            {connected.map((phone) => (
              <li key={phone.id}>
                <span>
                  {phone.label || t("Phone")}
                  {t(" last opened {day}", { day: day(phone.lastSeenAt!) })}
                </span>
                <button type="button" onClick={() => disconnect(phone)}>
                  {t("Disconnect")}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
