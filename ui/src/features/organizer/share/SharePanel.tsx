// Publishing the release as a link: share, update when it no longer matches, cancel an upload,
// turn the link off, and offer to put Tavrin on a phone.
import "./share.css";
import { useEffect, useRef, useState } from "react";
import { ConnectPhoneDialog } from "../../../components/ConnectPhoneDialog";
import { connectedPhones, type PairedPhone } from "../../../components/PhonePairingPanel";
import { useT } from "../../../lib/i18n";
import type { OrganizerProject } from "../../../lib/organizer";
import { desktopShareBridge, type ShareBridge } from "../../../lib/sharing";
import type { SharedTrack } from "../release/packageTexts";
import { useShareLinkController } from "./shareLinkController";
import { forPublishedLink, shareProgressText } from "./shareRules";

export interface SharePanelProps {
  releaseId: string;
  release: OrganizerProject;
  tracks: readonly SharedTrack[];
  senderLabel: string;
  bridge?: ShareBridge;
}

const COPIED_MS = 2000;

function PhoneRow({ bridge }: { bridge: ShareBridge }) {
  const t = useT();
  const [phones, setPhones] = useState<PairedPhone[] | null>(null);
  const [dialog, setDialog] = useState(false);
  const [asked, setAsked] = useState(0);
  const { invoke } = bridge;
  useEffect(() => {
    let live = true;
    invoke<PairedPhone[]>("phone_list").then(
      (list) => live && setPhones(Array.isArray(list) ? list : null),
      () => live && setPhones(null),
    );
    return () => {
      live = false;
    };
  }, [asked, invoke]);
  const offer = phones !== null && connectedPhones(phones).length === 0;
  const close = () => {
    setDialog(false);
    setAsked((n) => n + 1);
  };
  return (
    <>
      {offer && (
        <div className="share-link__phone">
          <span>{t("Keep your links, and the ones friends send you, on your phone.")}</span>
          <button type="button" onClick={() => setDialog(true)}>
            {t("Connect phone")}
          </button>
        </div>
      )}
      {dialog && <ConnectPhoneDialog bridge={bridge} onClose={close} />}
    </>
  );
}

export function SharePanel({ releaseId, release, tracks, senderLabel, bridge = desktopShareBridge() }: SharePanelProps) {
  const t = useT();
  const share = useShareLinkController({ releaseId, release, tracks, senderLabel, bridge, t });
  const [copied, setCopied] = useState(false);
  const [asking, setAsking] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  if (!bridge.desktop || !share.status || !share.status.configured) return null;
  const { link, published, working, upToDate, disabledReason } = share;

  const copy = async () => {
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link.url);
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const running = working && (
    <>
      <span role="status" className="share-link__progress">
        {shareProgressText(share.progress, t)}
      </span>
      {share.canCancel && (
        <button type="button" onClick={share.cancel}>
          {t("Cancel")}
        </button>
      )}
    </>
  );

  let message: { text: string; className: string; role?: "alert" } | null = null;
  if (share.error) message = { text: share.error, className: "share-link__error", role: "alert" };
  else if (!working && disabledReason && !(published && upToDate))
    message = { text: published ? forPublishedLink(disabledReason, t) : disabledReason, className: "share-link__note" };

  return (
    <section className="share-link" aria-label={t("Share link")}>
      {published && link ? (
        <>
          <div className="share-link__row">
            <input className="share-link__url" readOnly value={link.url} aria-label={t("Link address")} onFocus={(e) => e.currentTarget.select()} />
            <button type="button" onClick={copy}>
              {copied ? t("Copied") : t("Copy link")}
            </button>
          </div>
          <div className="share-link__row">
            {running ||
              (upToDate ? (
                <span className="share-link__fresh">{t("Up to date")}</span>
              ) : (
                <button type="button" className="primary" disabled={!!disabledReason} onClick={share.publish}>
                  {t("Update link")}
                </button>
              ))}
            {asking ? (
              <span className="share-link__ask" role="group" aria-label={t("Turn this link off for everyone?")}>
                <span>{t("Turn this link off for everyone?")}</span>
                <button type="button" onClick={() => (setAsking(false), void share.stop())}>
                  {t("Stop sharing")}
                </button>
                <button type="button" onClick={() => setAsking(false)}>
                  {t("Keep it")}
                </button>
              </span>
            ) : (
              <button type="button" disabled={working} onClick={() => setAsking(true)}>
                {t("Stop sharing")}
              </button>
            )}
          </div>
        </>
      ) : (
        <>
          <p className="share-link__about">{t("Uploads these mixes to Tavrin's servers so anyone with the link can listen in a browser. Nothing else leaves this computer.")}</p>
          <div className="share-link__row">
            {running || (
              <button type="button" className="primary" disabled={!!disabledReason} onClick={share.publish}>
                {t("Share link")}
              </button>
            )}
          </div>
        </>
      )}
      {message && (
        <p className={message.className} role={message.role}>
          {message.text}
        </p>
      )}
      <PhoneRow bridge={bridge} />
    </section>
  );
}
