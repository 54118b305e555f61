// The threads of the left column in workspace mode: grouped by workspace, project or status, each
// workspace folding, with its cloud pages while it is the current one.
import { ChevronDown, ChevronRight, Laptop } from "lucide-react";
import { useState } from "react";
import { plural } from "../../lib/format";
import { projectGroups, type WorkspaceGroup, workspaceGroups } from "../../store/derive";
import { useStoreObject } from "../../store/react";
import { type State, threadState } from "../../store/store";
import type { Thread } from "../../types";
import { WorkspaceMark } from "../Marks";
import { GroupByMenu } from "./GroupByMenu";
import { ProjectGroupView } from "./ProjectGroup";
import { ThreadRow } from "./ThreadRow";

export function WorkspaceThreads({ s, now }: { s: State; now: number }) {
  const store = useStoreObject();
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const prefs = s.wsPrefs;
  const groups = workspaceGroups(s);
  const listed = groups.filter((g) => g.slug !== null);
  const focus = prefs.focus;
  const current = focus && focus !== "machine" ? focus : (listed.find((g) => g.state === "signed_in")?.slug ?? null);

  let body: React.ReactNode;
  if (prefs.group === "project") {
    body = projectGroups(s).map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested={false} />);
  } else if (prefs.group === "status") {
    const onScreen = s.view.kind === "thread" ? s.view.id : null;
    const live = s.threads.filter((t) => !s.archived[t.id] || t.id === onScreen);
    const sections: [string, Thread[]][] = [
      ["Needs you", live.filter((t) => threadState(s, t) === "needs")],
      ["Running", live.filter((t) => threadState(s, t) === "running")],
      ["Done", live.filter((t) => !["needs", "running"].includes(threadState(s, t)))],
    ];
    body = sections
      .filter(([, list]) => list.length)
      .map(([title, list]) => (
        <section key={title} className="side-section">
          <h2 className="side-heading">
            {title} <span className="count">{list.length}</span>
          </h2>
          {list.map((t) => (
            <ThreadRow key={t.id} thread={t} s={s} now={now} mark />
          ))}
        </section>
      ));
  } else {
    const visible = groups.filter((g) => !(prefs.hideSignedOut && (g.state === "signed_out" || g.state === "gone")));
    const focused = focus === null ? visible : visible.filter((g) => (focus === "machine" ? g.slug === null : g.slug === focus));
    const hidden = groups.filter((g) => !focused.includes(g));
    const startsFolded = (g: WorkspaceGroup) =>
      g.state === "signed_out" ||
      g.state === "gone" ||
      (listed.length > 1 && prefs.collapseIdle && !g.running.length && !g.needs.length && g.slug !== focus && !(focus === "machine" && g.slug === null));
    body = (
      <>
        {focused.map((g) => {
          const key = g.slug ?? "machine";
          const isFolded = folded[key] === undefined ? startsFolded(g) : folded[key];
          return (
            <WorkspaceGroupView
              key={key}
              group={g}
              s={s}
              now={now}
              folded={isFolded}
              current={g.slug === current}
              onFold={() => setFolded({ ...folded, [key]: !isFolded })}
            />
          );
        })}
        {focus !== null && hidden.length > 0 && (
          <button className="side-more" title="Show every workspace (Ctrl 0)" onClick={() => store.setWsPrefs({ focus: null })}>
            {plural(hidden.length, "workspace")} hidden · {hidden.reduce((n, g) => n + g.running.length, 0)} running
          </button>
        )}
        {focus !== null && focus !== "machine" && (
          <button className="side-row" onClick={() => store.setWsPrefs({ focus: "machine" })}>
            <Laptop size={14} /> <span className="side-label">This machine only</span>
            <span className="age">{plural(groups[groups.length - 1].projects.length, "repo")}</span>
          </button>
        )}
      </>
    );
  }
  return (
    <section className="side-section">
      <div className="side-heading">
        Threads <GroupByMenu />
      </div>
      {body}
    </section>
  );
}

function WorkspaceGroupView(props: {
  group: WorkspaceGroup;
  s: State;
  now: number;
  folded: boolean;
  current: boolean;
  onFold: () => void;
}) {
  const { group, s, now, folded, current, onFold } = props;
  const store = useStoreObject();
  const chevron = folded ? <ChevronRight size={13} /> : <ChevronDown size={13} />;
  if (group.slug === null) {
    return (
      <section className="workspace-group">
        <button className="workspace-head" onClick={onFold}>
          {chevron}
          <Laptop size={14} /> <span className="side-label">This machine only</span>
          <span className="age">{plural(group.projects.length, "repo")}</span>
        </button>
        {!folded && group.projects.map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested />)}
      </section>
    );
  }
  const signedIn = group.state === "signed_in";
  const pages: [string, () => void, string][] = [
    ["Docs", store.goDocs, "docs"],
    ["UX", store.goUx, "ux"],
    ["Marketing", store.goMarketing, "marketing"],
    ["Artifacts", store.goArtifacts, "artifacts"],
  ];
  return (
    <section className="workspace-group">
      <div className="workspace-head">
        <button className="icon-button" aria-label={`${folded ? "Unfold" : "Fold"} ${group.name}`} onClick={onFold}>
          {chevron}
        </button>
        <WorkspaceMark name={group.name} index={group.index} />
        <span className="side-label">{group.name}</span>
        {!signedIn && (
          <span className="quiet-note">
            <span className="dot failed" /> {group.state === "gone" ? "not in this account" : "signed out"}
          </span>
        )}
        {signedIn && current && (
          <span className="page-buttons">
            {pages.map(([label, go, kind]) => (
              <button
                key={label}
                className={`chip small${s.view.kind === kind ? " active" : ""}`}
                aria-label={`${label} of ${group.slug}`}
                title={`Pelko ${label}`}
                onClick={go}
              >
                {label}
              </button>
            ))}
          </span>
        )}
        {signedIn && <span className="pill">{group.running.length}</span>}
      </div>
      {!folded &&
        (signedIn ? (
          group.projects.length ? (
            group.projects.map((g) => <ProjectGroupView key={g.project.id} group={g} s={s} now={now} nested />)
          ) : (
            <p className="side-empty">No threads yet</p>
          )
        ) : (
          <button className="side-more" onClick={() => store.goSettings("workspaces")}>
            {group.state === "gone" ? "No longer in the account signed in here · Sign in again" : "No key on this machine · Sign in again"}
          </button>
        ))}
    </section>
  );
}
