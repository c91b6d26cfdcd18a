// The dialog of every goal: shelf, hours logged, up next, the three ladders, the master card and
// one section per group.

import { ModalDialog } from "../../components/ModalDialog";
import { useLanguage } from "../../lib/i18n";
import type { EarnedMap } from "./earned";
import { Emblem } from "./Emblem";
import {
  GROUP_HEADINGS,
  GROUPS,
  MASTER_HOURS,
  MASTER_ID,
  SERIES,
  SERIES_HEADINGS,
  bar_fill,
  ladder,
  shelf,
  state_text,
  still_to_go,
  up_next,
  type Achievement,
  type Ladder,
} from "./goals";
import { dialog_logged, earned_date, useSay } from "./say";
import { HOUR_MS } from "./workModel";

function Bar({ fill }: { fill: number }) {
  return (
    <span className="achievement-bar" aria-hidden="true">
      <span style={{ width: `${Math.round(fill * 1000) / 10}%` }} />
    </span>
  );
}

function useEarnedOn(earnedAt: EarnedMap | null) {
  const language = useLanguage();
  return (a: Achievement) => {
    const at = earnedAt?.[a.id];
    return at === undefined ? null : earned_date(at, Date.now(), language);
  };
}

export function shelf_label(say: ReturnType<typeof useSay>, list: Achievement[], next: Achievement[]): string {
  const earned = list.filter((a) => a.earned).length;
  let label = say("{earned} of {total} earned", { earned, total: list.length });
  if (next.length > 0)
    label += say(". Up next: ") + next.map((a) => `${say(a.title)}: ${say(still_to_go(a)!)}`).join("; ");
  return label;
}

function Shelf({ list, earnedAt, next }: { list: Achievement[]; earnedAt: EarnedMap | null; next: Achievement[] }) {
  const say = useSay();
  const earned = shelf(list, earnedAt ?? {});
  if (earned.length === 0 && next.length === 0) return null;
  return (
    <div className="achievement-shelf" role="img" aria-label={shelf_label(say, list, next)}>
      {earned.map((a) => (
        <span key={a.id} className="achievement-shelf__item" title={say(a.title)}>
          <Emblem goal={a} size="shelf" />
        </span>
      ))}
      {earned.length > 0 && next.length > 0 && <span className="achievement-shelf__divider" />}
      {next.map((a) => (
        <span key={a.id} className="achievement-shelf__item is-next" title={say(a.title)}>
          <Emblem goal={a} size="shelf" />
          <span className="achievement-shelf__to-go">{say(still_to_go(a)!)}</span>
        </span>
      ))}
    </div>
  );
}

function step_target(a: Achievement, say: ReturnType<typeof useSay>): string {
  return say(a.unit === "h" ? "{n}h" : "{n}", { n: a.target });
}

function LadderReadout({ l }: { l: Ladder }) {
  const say = useSay();
  const last = l.steps[l.steps.length - 1];
  const next = l.next ?? last;
  const nextText = step_target(next, say);
  if (l.series === "streak") {
    const current = Math.floor(last.currentValue ?? 0);
    const best = Math.floor(last.value);
    return (
      <p className="achievement-ladder__readout">
        {say("Current")} {say("{n}", { n: current })}/{nextText} · {say("Best")} {say("{n}", { n: best })}/{nextText}
      </p>
    );
  }
  const value = Math.floor(last.value);
  if (!l.next)
    return (
      <p className="achievement-ladder__readout">
        {say(l.series === "hours" ? "{n}h" : "{n}", { n: value })} · {say("All earned")}
      </p>
    );
  return (
    <p className="achievement-ladder__readout">
      {say("{n}", { n: value })}/{nextText} · {say(l.next.title)}
    </p>
  );
}

function LadderView({ l }: { l: Ladder }) {
  const say = useSay();
  const rail = (
    <ol className="achievement-ladder__rail" style={{ minWidth: l.series === "hours" ? `${l.steps.length * 96}px` : undefined }}>
      <span className="achievement-ladder__track" aria-hidden="true">
        <span style={{ width: `${l.fill * 100}%` }} />
      </span>
      {l.steps.map((a, i) => (
        <li
          key={a.id}
          className={`achievement-ladder__step${a.earned ? " is-earned" : ""}`}
          style={{ left: `${l.steps.length > 1 ? (i / (l.steps.length - 1)) * 100 : 50}%` }}
          aria-label={`${say(a.title)}, ${say(a.goal)}, ${a.earned ? say("earned") : say(state_text(a))}`}
        >
          <Emblem goal={a} size="ladder" />
          {a.earned && <span className="achievement-ladder__check" aria-hidden="true">✓</span>}
          <span className="achievement-ladder__target" aria-hidden="true">{step_target(a, say)}</span>
          <span className="achievement-ladder__title" aria-hidden="true">{say(a.title)}</span>
        </li>
      ))}
    </ol>
  );
  return (
    <div className={`achievement-ladder achievement-ladder--${l.series}`}>
      <div className="achievement-ladder__head">
        <h4>{say(SERIES_HEADINGS[l.series])}</h4>
        <LadderReadout l={l} />
      </div>
      {l.series === "hours" ? (
        <>
          <div className="achievement-ladder__scroll" role="group" tabIndex={0} aria-label={say("Hour milestones, scroll for later goals")}>
            {rail}
          </div>
          <p className="achievement-ladder__hint">{say("Scroll for later milestones →")}</p>
        </>
      ) : (
        rail
      )}
    </div>
  );
}

function MasterCard({ list, loggedMs, earnedAt }: { list: Achievement[]; loggedMs: number; earnedAt: EarnedMap | null }) {
  const say = useSay();
  const earnedOn = useEarnedOn(earnedAt);
  const master = list.find((a) => a.id === MASTER_ID)!;
  const hours = Math.floor(loggedMs / HOUR_MS);
  const date = master.earned ? earnedOn(master) : null;
  return (
    <section className={`achievement-master${master.earned ? " is-earned" : ""}`} aria-label={say("Tavrin Master achievement")}>
      <Emblem goal={master} size="list" />
      <div className="achievement-master__body">
        <p className="achievement-master__kicker">{say("The final achievement")}</p>
        <h3>{say(master.title)}</h3>
        <p>{say(master.goal)}</p>
        <p className="achievement-state">{master.earned ? (date ? `${say("Earned")} · ${date}` : say("Earned")) : say("Complete both to unlock")}</p>
        <div className="achievement-master__needs">
          <div>
            <span>{say("Hours in Ableton")}</span>
            <span>{say("{h} / {all}h", { h: hours, all: MASTER_HOURS })}</span>
            <Bar fill={Math.min(1, loggedMs / HOUR_MS / MASTER_HOURS)} />
          </div>
          <div>
            <span>{say("Tavrin achievements")}</span>
            <span>{say("{earned} / {count}", { earned: master.value, count: master.target })}</span>
            <Bar fill={bar_fill(master)} />
          </div>
        </div>
      </div>
    </section>
  );
}

function GoalRow({ a, earnedAt }: { a: Achievement; earnedAt: EarnedMap | null }) {
  const say = useSay();
  const earnedOn = useEarnedOn(earnedAt);
  const date = a.earned ? earnedOn(a) : null;
  return (
    <li className={`achievement-row${a.earned ? " is-earned" : ""}`}>
      <Emblem goal={a} size="list" />
      <div className="achievement-row__text">
        <strong>{say(a.title)}</strong>
        <span>{say(a.goal)}</span>
      </div>
      <div className="achievement-row__state">
        {a.earned ? (
          <span className="achievement-state is-earned">{date ? `${say("Earned")} · ${date}` : say("Earned")}</span>
        ) : a.target > 1 ? (
          <>
            <Bar fill={bar_fill(a)} />
            <span className="achievement-state">{say(state_text(a))}</span>
          </>
        ) : (
          <span className="achievement-state">{say("Not yet")}</span>
        )}
      </div>
    </li>
  );
}

export function AchievementsDialog({
  list,
  loggedMs,
  earnedAt,
  onClose,
}: {
  list: Achievement[];
  loggedMs: number;
  earnedAt: EarnedMap | null;
  onClose: () => void;
}) {
  const say = useSay();
  const next = up_next(list);
  return (
    <ModalDialog labelledBy="achievements-title" className="achievements-dialog" onClose={onClose}>
      <header className="achievements-dialog__head">
        <button type="button" className="achievements-dialog__close" aria-label={say("Close achievements")} title={say("Close achievements")} onClick={onClose}>
          ×
        </button>
        <h2 id="achievements-title">{say("Achievements")}</h2>
        <Shelf list={list} earnedAt={earnedAt} next={next} />
      </header>
      <div className="achievements-dialog__logged">
        <span>{say("Hours logged")}</span>
        <strong>{say(dialog_logged(loggedMs))}</strong>
      </div>
      {next.length > 0 && (
        <section className="achievements-dialog__section">
          <h3>{say("Up next")}</h3>
          <ul className="achievement-next">
            {next.map((a) => (
              <li key={a.id}>
                <Emblem goal={a} size="list" />
                <div className="achievement-row__text">
                  <strong>{say(a.title)}</strong>
                  <span>{say(a.goal)}</span>
                </div>
                <Bar fill={bar_fill(a)} />
                <span className="achievement-state">{say(still_to_go(a)!)}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="achievements-dialog__section">
        <h3>{say("Milestones")}</h3>
        {SERIES.map((s) => (
          <LadderView key={s} l={ladder(list, s)} />
        ))}
      </section>
      <MasterCard list={list} loggedMs={loggedMs} earnedAt={earnedAt} />
      {GROUPS.map((g) => {
        const goals = list.filter((a) => a.group === g && a.series === null);
        if (goals.length === 0) return null;
        return (
          <section key={g} className="achievements-dialog__section">
            <h3>{say(GROUP_HEADINGS[g])}</h3>
            <ul className="achievement-list">
              {goals.map((a) => (
                <GoalRow key={a.id} a={a} earnedAt={earnedAt} />
              ))}
            </ul>
          </section>
        );
      })}
      <p className="achievements-dialog__note">
        {say(
          "Hours logged counts how long your sets were open with Tavrin listening, like a game's playtime. The Log counts only the stretches you were making edits. Turn achievements off in Settings.",
        )}
      </p>
    </ModalDialog>
  );
}

