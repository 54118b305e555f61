// The home screen: a new thread's first message with its namespace, agent, model and access, and
// the pieces of the linked cloud project ready for an agent.
import { Globe } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { agentInitials, agentName, personFirst, personInitials, personName } from "../../lib/format";
import { obj, str } from "../../lib/items";
import { type NewThreadPrefs, readNewThreadPrefs, writeNewThreadPrefs } from "../../lib/storage";
import { useStore, useStoreObject } from "../../store/react";
import { projectWorkspace } from "../../store/store";
import type { Persona } from "../../types";
import { Mark } from "../Marks";
import { AccessChooser, MessageBox, PlanSwitch, useDraft } from "../MessageBox";
import { ModelPicker } from "../ModelPicker";
import { Options } from "../Options";
import { ReadyInPelko } from "./ReadyInPelko";
import { useReadyInPelko } from "./useHome";

const NO_PERSONA = "";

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
  const ready = useReadyInPelko(pelko?.connected === true, link, threads.length);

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
                  <Options items={signedIn.map((w) => [w.slug, w.name])} />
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
                    <Options items={personas.map((p) => [p.id, agentName(p, personFirst(person))])} />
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
        {ready.length > 0 && link && <ReadyInPelko ready={ready} link={link} />}
      </div>
    </div>
  );
}
