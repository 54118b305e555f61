import { Globe } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { agentInitials, agentName, personFirst, personInitials, personName } from "../lib/format";
import { obj, str } from "../lib/items";
import { type NewThreadPrefs, readNewThreadPrefs, writeNewThreadPrefs } from "../lib/storage";
import { useStore, useStoreObject } from "../store/react";
import { projectWorkspace } from "../store/store";
import type { Persona } from "../types";
import { Mark } from "./Marks";
import { AccessChooser, MessageBox, PlanSwitch, useDraft } from "./MessageBox";
import { ModelPicker } from "./ModelPicker";

const NO_PERSONA = "";

interface WorkItem {
  id: string;
  key?: string | null;
  title?: string;
  kind?: string;
  capability?: string;
  state?: string;
  mode?: string;
  waitsFor?: string | string[] | null;
  quote?: { midCents?: number } | null;
}
interface ReadyItem {
  item: WorkItem;
  initiative: { id: string; tag: string; title: string };
}

/** The work-item prompt that starts a thread from a piece of an initiative. */
export function workItemPrompt(o: { tag: string; initiative: string; project: string; kind: string; title: string; initiativeId: string; workItemId: string }) {
  return [
    `Work on this piece of the Pelko initiative ${o.tag} "${o.initiative}" (project ${o.project}):`,
    `${o.kind} — ${o.title}`,
    "",
    `You have Pelko's tools in this thread. First read the initiative's context with get_initiative_context (project ${o.project}, initiativeId ${o.initiativeId}), then do the piece and say what you did.`,
    `The piece's id is ${o.workItemId}.`,
  ].join("\n");
}

/** A work item is ready when an agent may take it and everything it waits for is done. */
export function isReady(item: WorkItem, siblings: WorkItem[]): boolean {
  if (item.state !== "todo" && item.state !== "ready") return false;
  if (item.mode !== "agent" && item.mode !== "agent_review") return false;
  const waits = item.waitsFor == null ? [] : Array.isArray(item.waitsFor) ? item.waitsFor : [item.waitsFor];
  return waits.every((name) => {
    const found = siblings.find((s) => s.id === name || s.key === name);
    return found?.state === "done";
  });
}

export function Home() {
  const store = useStoreObject();
  const draft = useStore((s) => s.draft);
  const providers = useStore((s) => s.providers);
  const personas = useStore((s) => s.personas);
  const projects = useStore((s) => s.projects);
  const ws = useStore((s) => s.ws);
  const wsPrefs = useStore((s) => s.wsPrefs);
  const pelko = useStore((s) => s.pelko);
  const links = useStore((s) => s.links);
  const threads = useStore((s) => s.threads);
  const gitUser = useStore((s) => s.gitUser);

  const [choices, setChoices] = useState<NewThreadPrefs>(() => readNewThreadPrefs());
  const message = useDraft(draft.text);
  const [pickedWorkspace, setPickedWorkspace] = useState<string | null>(null);
  const [pickedPersona, setPickedPersona] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [ready, setReady] = useState<ReadyItem[]>([]);

  useEffect(() => message.set(draft.text), [draft, message]);

  const change = (patch: Partial<NewThreadPrefs>) =>
    setChoices((c) => {
      const next = { ...c, ...patch };
      writeNewThreadPrefs(next);
      return next;
    });

  // A provider that is not installed gives way to the first installed one.
  useEffect(() => {
    const chosen = providers.find((p) => p.id === choices.provider);
    if (chosen?.installed || !providers.length) return;
    const first = providers.find((p) => p.installed);
    if (first) change({ provider: first.id, model: "", effort: "" });
  }, [providers, choices.provider]);

  const defaultPersona = personas.find((p) => p.is_default) ?? null;
  const persona: Persona | null =
    pickedPersona === null ? defaultPersona : pickedPersona === NO_PERSONA ? null : (personas.find((p) => p.id === pickedPersona) ?? null);

  const applyPersona = (p: Persona | null) => {
    if (!p) return;
    change({ provider: p.provider || choices.provider, model: p.model, effort: p.effort || "", access: p.access || choices.access });
  };
  useEffect(() => {
    if (pickedPersona === null) applyPersona(defaultPersona);
  }, [defaultPersona?.id, pickedPersona]);

  const project = projects.find((p) => p.id === draft.projectId);
  const origin = obj(draft.origin);
  const signedIn = (ws?.workspaces ?? []).filter((w) => w.state === "signed_in");
  const workspace =
    pickedWorkspace ??
    (str(origin.workspace) ||
      project?.namespace ||
      (project ? projectWorkspace(ws, project.id) : null) ||
      (wsPrefs.focus && wsPrefs.focus !== "machine" ? wsPrefs.focus : "") ||
      signedIn[0]?.slug ||
      "");
  const workspaceName = ws?.workspaces.find((w) => w.slug === workspace)?.name ?? "This machine";

  const person = personName({ account: pelko?.me?.account, gitlab: pelko?.me?.gitlab, gitUser });
  const name = agentName(persona, personFirst(person));
  const chosenProvider = providers.find((p) => p.id === choices.provider);

  // Ready in Pelko: pieces of the linked cloud project's initiatives that an agent may take.
  const link = Object.values(links).find((l) => l.slug === workspace);
  const threadCount = threads.length;
  useEffect(() => {
    if (!pelko?.connected || !link) {
      setReady([]);
      return;
    }
    let gone = false;
    (async () => {
      let plan: { initiatives?: { id: string; tag: string; title: string }[] };
      try {
        plan = await store.api.pelkoPlan(link.key);
      } catch {
        if (!gone) setReady([]);
        return;
      }
      const started = new Set(store.get().threads.map((t) => str(obj(t.origin).workItemId)).filter(Boolean));
      const found: ReadyItem[] = [];
      for (const initiative of Array.isArray(plan?.initiatives) ? plan.initiatives : []) {
        let items: WorkItem[] = [];
        try {
          const answer = await store.api.pelkoWorkItems(link.key, initiative.id);
          items = Array.isArray(answer) ? answer : [];
        } catch {
          items = [];
        }
        for (const item of items) {
          if (isReady(item, items) && !started.has(item.id) && !found.some((f) => f.item.id === item.id)) found.push({ item, initiative });
        }
      }
      if (!gone) setReady(found.slice(0, 4));
    })();
    return () => {
      gone = true;
    };
  }, [store, pelko?.connected, link?.key, threadCount]);

  const send = async () => {
    setSending(true);
    const id = await store.start({
      provider: choices.provider,
      model: choices.model,
      effort: choices.effort ?? "",
      access: choices.access,
      text: message.text,
      origin: draft.origin ?? null,
      personaId: persona?.id ?? null,
      projectId: draft.projectId,
      workspace,
    });
    setSending(false);
    if (id) message.set("");
  };

  const heading =
    !persona && (pickedPersona === NO_PERSONA || personas.length > 0) ? (
      <h1 className="hero-title">
        <Mark size={28} /> What should the agent do?
      </h1>
    ) : (
      <h1 className="hero-title">
        <span className="face large">{agentInitials(name, personInitials(person))}</span> What should {name} do?
      </h1>
    );

  const originChip = draft.origin ? (
    <div className="chip origin" title="This thread starts from a piece of work of a Pelko initiative">
      <Mark size={14} />
      {[str(origin.key), str(origin.tag), str(origin.kind)].filter(Boolean).join(" · ")} — {str(origin.title)}
    </div>
  ) : null;

  const suggestions = persona?.suggestions ?? [];
  const quickStarts = useMemo(
    () => (suggestions.length ? [...suggestions, ...(suggestions.includes("Draw it in Pelko UX") ? [] : ["Draw it in Pelko UX"])] : []),
    [suggestions],
  );

  return (
    <div className="home">
      <div className="home-column">
        {heading}
        <p className="hero-sub">Across {workspaceName} · repositories are cloned when needed</p>
        {projects.length === 0 && (
          <div className="first-start">
            <p>Agents work in a project folder of this machine. Add one to start.</p>
            <button className="button primary" onClick={() => store.goAddRepo()}>
              Add a repository
            </button>
          </div>
        )}
        {originChip}
        <MessageBox
          plain
          autoFocus
          draft={message}
          onSend={() => void send()}
          busy={sending}
          placeholder="Describe the change, paste an error, or drop a screenshot…"
          context={
            <>
              <label className="chip select-chip" title="Every thread can work across the whole namespace">
                <Globe size={13} aria-hidden /> Namespace
                <select aria-label="Namespace" value={workspace} onChange={(e) => setPickedWorkspace(e.target.value)}>
                  <option value="">This machine</option>
                  {signedIn.map((w) => (
                    <option key={w.slug} value={w.slug}>
                      {w.name}
                    </option>
                  ))}
                </select>
              </label>
              <span className="quiet-note">Clone on demand</span>
            </>
          }
          chips={
            <>
              {personas.length > 0 && (
                <label
                  className="chip select-chip"
                  title={persona ? (persona.role ? `${name}, ${persona.role}` : name) : "No agent: the coding agent as it comes"}
                >
                  <select
                    aria-label="Agent persona"
                    value={persona?.id ?? NO_PERSONA}
                    onChange={(e) => {
                      setPickedPersona(e.target.value);
                      applyPersona(personas.find((p) => p.id === e.target.value) ?? null);
                    }}
                  >
                    {personas.map((p) => (
                      <option key={p.id} value={p.id}>
                        {agentName(p, personFirst(person))}
                      </option>
                    ))}
                    <option value={NO_PERSONA}>No agent persona</option>
                  </select>
                </label>
              )}
              <ModelPicker
                providers={providers}
                value={{ provider: choices.provider, model: choices.model, effort: choices.effort ?? "" }}
                onChoose={(c) => change({ provider: c.provider, model: c.model, effort: c.effort })}
              />
              <AccessChooser access={choices.access} onChange={(access) => change({ access })} />
              <PlanSwitch access={choices.access} onChange={(access) => change({ access })} />
            </>
          }
        />
        {chosenProvider && !chosenProvider.installed && (
          <p className="warning-note">
            {chosenProvider.name} is not installed on this machine. Install it and sign in, or choose another agent.
          </p>
        )}
        {quickStarts.length > 0 && (
          <div className="quick-starts">
            {quickStarts.map((q) => (
              <button key={q} className="chip" onClick={() => message.set(q === "Draw it in Pelko UX" ? `${q}: ` : q)}>
                {q}
              </button>
            ))}
          </div>
        )}
        {ready.length > 0 && link && (
          <section className="ready-section">
            <h2>Ready in Pelko</h2>
            {ready.map(({ item, initiative }) => (
              <div key={item.id} className="ready-row">
                <span className="ready-key">{item.key || initiative.tag}</span>
                <span className="ready-title">{item.title}</span>
                <span className="quiet-note">{[initiative.tag, item.kind || item.capability].filter(Boolean).join(" · ")}</span>
                {typeof item.quote?.midCents === "number" && (
                  <span className="quiet-note" title="Pelko's forecast of what the piece will cost">
                    ~ ${(item.quote.midCents / 100).toFixed(2)}
                  </span>
                )}
                <button
                  className="button"
                  onClick={() =>
                    store.goHome({
                      projectId: link.project_id,
                      text: workItemPrompt({
                        tag: initiative.tag || "initiative",
                        initiative: initiative.title,
                        project: link.key,
                        kind: item.kind ?? "",
                        title: item.title ?? "",
                        initiativeId: initiative.id,
                        workItemId: item.id,
                      }),
                      origin: {
                        project: link.key,
                        tag: initiative.tag || "initiative",
                        initiative: initiative.title,
                        initiativeId: initiative.id,
                        kind: item.kind ?? "",
                        title: item.title ?? "",
                        workItemId: item.id,
                        key: item.key ?? null,
                        workspace: link.slug,
                      },
                    })
                  }
                >
                  Start thread
                </button>
              </div>
            ))}
          </section>
        )}
      </div>
    </div>
  );
}
