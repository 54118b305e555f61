// One document read from Pelko: where it sits, who is on it, its version, and its markdown with the
// sections the page agent is editing marked.
import { Markdown } from "../../components/Markdown";
import { markdownSections } from "../../lib/design";
import { personInitials } from "../../lib/format";
import type { PresencePerson } from "../../lib/pages";
import { PresenceFaces } from "../PagesFrame";
import { docAge, type Doc } from "./model";

export function DocView(props: {
  doc: Doc;
  crumbs: string[];
  user: string | null;
  userName: string;
  people: PresencePerson[];
  agent: { name: string; initials: string };
  agentOn: boolean;
  run: { snapshot: string; section: string } | null;
}) {
  const { doc, crumbs, user, userName, people, agent, agentOn, run } = props;
  const age = docAge(doc.updatedAt, Date.now());
  return (
    <>
      <p className="item-meta">
        <span>{crumbs.join("  /  ")}</span>
        {user && (
          <span className="face" role="img" aria-label={`${user}, you`} title={`${user}, you`}>
            {personInitials(userName) || user.slice(0, 2).toUpperCase()}
          </span>
        )}
        <PresenceFaces people={people} own={user} />
        {(agentOn || run) && (
          <span className="agent-mark" role="img" aria-label={run ? `${agent.name} is editing` : `${agent.name} is on this page`} title={run ? `${agent.name} is editing` : `${agent.name} is on this page`}>
            {agent.initials}
          </span>
        )}
        <span title={`v${doc.version}, saved by ${doc.author} ${age}`}>
          v{doc.version} · edited {age}
        </span>
      </p>
      {!doc.markdown.trimStart().startsWith("# ") && <h1>{doc.title}</h1>}
      {run ? (
        markdownSections(doc.markdown).map((section, i) => {
          const before = markdownSections(run.snapshot).find((b) => b.head === section.head);
          const named = run.section && section.head.replace(/^##\s*/, "").trim().toLowerCase() === run.section.trim().toLowerCase();
          const live = before?.text !== section.text || named;
          return (
            <div key={i} className={live ? "section-live" : undefined}>
              {live && <span className="mark small">↖ {agent.name} is editing</span>}
              <Markdown text={section.text} />
            </div>
          );
        })
      ) : (
        <Markdown text={doc.markdown} />
      )}
    </>
  );
}
