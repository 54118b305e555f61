// A cloud project's plan: its initiatives, each with its pieces of work and their threads here.
import { workItemDraft } from "../../components/workItem";
import { agentName, personFirst, personName } from "../../lib/format";
import { data, str } from "../../lib/items";
import { canStart, type Initiative, type Piece, pieceDot, pieceMeta, pieceThread, stageMark } from "../../lib/plan";
import { useStore, useStoreObject } from "../../store/react";
import { lastPendingApproval, needsPerson } from "../../store/store";
import type { Thread } from "../../types";
import { useDefaultAgent, usePieces, usePlan } from "./useInitiatives";

export function Plan({ project }: { project: string }) {
  const plan = usePlan(project);
  if (plan.state === "reading") return <p className="quiet">Reading the initiatives…</p>;
  if (plan.state === "failed") return <p className="danger-line">{plan.error}</p>;
  const list = Array.isArray(plan.value?.initiatives) ? plan.value.initiatives : [];
  if (!list.length) return <p className="quiet">This project has no initiative yet. Initiatives are created in Pelko.</p>;
  return (
    <div className="initiative-list">
      {list.map((i) => (
        <InitiativeCard key={i.id} project={project} initiative={i} />
      ))}
    </div>
  );
}

function InitiativeCard({ project, initiative }: { project: string; initiative: Initiative }) {
  const stage = stageMark(initiative);
  return (
    <section className="card initiative" aria-label={initiative.title || initiative.tag || "Initiative"}>
      <div className="initiative-head">
        {initiative.tag && <span className="chip small">{initiative.tag}</span>}
        <h2>{initiative.title}</h2>
        {stage && <span className="state-pill">{stage}</span>}
      </div>
      {initiative.goal && <p className="quiet">{initiative.goal}</p>}
      <Pieces project={project} initiative={initiative} />
    </section>
  );
}

function Pieces({ project, initiative }: { project: string; initiative: Initiative }) {
  const read = usePieces(project, initiative.id);
  if (read.state === "reading") return <p className="quiet">Reading the plan of work…</p>;
  if (read.state === "failed") return <p className="danger-line">{read.error}</p>;
  const pieces = Array.isArray(read.value) ? read.value : [];
  if (!pieces.length) return <p className="quiet">This initiative has no plan of work yet. It is prepared in Pelko.</p>;
  return (
    <ul className="pieces">
      {pieces.map((p) => (
        <PieceRow key={p.id} project={project} initiative={initiative} piece={p} pieces={pieces} />
      ))}
    </ul>
  );
}

function PieceRow({ project, initiative, piece, pieces }: { project: string; initiative: Initiative; piece: Piece; pieces: Piece[] }) {
  const store = useStoreObject();
  const s = useStore((st) => st);
  const fallbackAgent = useDefaultAgent();
  const thread: Thread | null = pieceThread(piece, s.threads);
  const needs = thread ? needsPerson(s, thread.id) : false;
  const pending = thread ? lastPendingApproval(s, thread.id) : undefined;
  const persona = thread?.persona_id ? s.personas.find((p) => p.id === thread.persona_id) : undefined;
  const person = personFirst(personName({ account: s.pelko?.me?.account, gitlab: s.pelko?.me?.gitlab, gitUser: s.gitUser }));
  const agent = persona ? agentName(persona, person) : fallbackAgent;
  const dot = pieceDot(piece, thread, needs);
  const meta = pieceMeta({ piece, pieces, thread, needs, pendingTool: pending ? str(data(pending).tool) : "", agent });
  const title = piece.title ?? "";

  const start = () => {
    const tag = initiative.tag || "initiative";
    const link = Object.values(s.links).find((l) => l.key === project);
    store.goHome(
      workItemDraft(link?.project_id ?? null, {
        project,
        tag,
        initiative: initiative.title ?? "",
        initiativeId: initiative.id,
        kind: piece.kind ?? "",
        title,
        workItemId: piece.id,
        key: piece.key ?? null,
      }),
    );
  };

  return (
    <li className="piece-row">
      <span className={`dot ${dot}`} aria-hidden />
      {piece.key && <span className="piece-key">{piece.key}</span>}
      <span className="piece-title" title={`${piece.kind ?? ""} · ${title}`}>
        {title}
      </span>
      <span className="quiet piece-meta">{meta}</span>
      {thread ? (
        <button className="button small" title="Open the thread of this piece" onClick={() => void store.openThread(thread.id)}>
          Open thread
        </button>
      ) : (
        canStart(piece, pieces, null) && (
          <button className="button small" title="Start a thread on this machine with this piece as its first message" onClick={start}>
            Start thread
          </button>
        )
      )}
    </li>
  );
}
