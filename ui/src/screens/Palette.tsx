// The command palette: finds threads by title and by the text of their conversation, files of the
// open thread, and runs the app's commands.
import * as Dialog from "@radix-ui/react-dialog";
import { FileText, MessageSquare, Terminal } from "lucide-react";
import { type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import { workItemPrompt } from "../components/Home";
import { formatShortAge, wordMatch } from "../lib/format";
import { obj, str } from "../lib/items";
import { nextTheme, readTheme, setTextSize, setTheme, stepTextSize, readTextSize, type Theme } from "../look";
import { useStore, useStoreObject } from "../store/react";
import type { State, Store } from "../store/store";

export const MAX_ROWS = 60;
export const SEARCH_DELAY_MS = 120;

export type Group = "Threads" | "Pelko" | "Files" | "Commands";

export interface Row {
  id: string;
  group: Group;
  label: string;
  hint?: string;
  snippet?: string;
  keys?: string;
  icon?: ReactNode;
  run: () => void;
}

export interface SearchHit {
  thread_id: string;
  snippet: string;
}

export interface Initiative {
  project: string;
  id: string;
  tag: string;
  title: string;
  stage: string;
}
export interface OpenItem {
  id: string;
  key?: string | null;
  title?: string;
  kind?: string;
  state?: string;
  initiative: Initiative;
}
export interface Cloud {
  initiatives: Initiative[];
  items: OpenItem[];
}
const NO_CLOUD: Cloud = { initiatives: [], items: [] };

/** The initiatives of the linked cloud projects and the open work items of the first eight. */
export async function readCloud(store: Store, s: State): Promise<Cloud> {
  const keys = [...new Set(Object.values(s.links).map((l) => l.key).filter(Boolean))];
  const initiatives: Initiative[] = [];
  for (const key of keys) {
    try {
      const plan = await store.api.pelkoPlan(key);
      for (const raw of Array.isArray(plan?.initiatives) ? plan.initiatives : []) {
        const i = obj(raw);
        const id = str(i.id);
        if (!id || initiatives.some((x) => x.id === id)) continue;
        initiatives.push({ project: key, id, tag: str(i.tag), title: str(i.title), stage: str(i.stage) || str(i.status) });
      }
    } catch {
      // a failed plan gives nothing
    }
  }
  const items: OpenItem[] = [];
  for (const initiative of initiatives.slice(0, 8)) {
    try {
      const answer = await store.api.pelkoWorkItems(initiative.project, initiative.id);
      for (const raw of Array.isArray(answer) ? answer : []) {
        const item = obj(raw);
        const id = str(item.id);
        if (!id || str(item.state) === "done" || items.some((x) => x.id === id)) continue;
        items.push({ id, key: str(item.key) || null, title: str(item.title), kind: str(item.kind), state: str(item.state), initiative });
      }
    } catch {
      // a failed read gives nothing
    }
  }
  return { initiatives, items };
}

function pelkoRows(store: Store, s: State, q: string, cloud: Cloud): Row[] {
  const rows: Row[] = [];
  for (const i of cloud.initiatives.filter((i) => wordMatch(`${i.tag} ${i.title}`, q)).slice(0, 5)) {
    rows.push({
      id: `initiative:${i.id}`,
      group: "Pelko",
      label: i.tag ? `${i.tag} · ${i.title}` : i.title,
      hint: "open in Pelko",
      run: () =>
        void (async () => {
          const url = await store.guard<string>(() => store.api.pelkoPageUrl(i.project, i.id));
          if (url) await store.guard(() => store.api.openUrl(url.value));
        })(),
    });
  }
  for (const item of cloud.items.filter((w) => wordMatch(`${w.key ?? ""} ${w.initiative.tag} ${w.title ?? ""}`, q)).slice(0, 4)) {
    const started = s.threads.find((t) => str(obj(t.origin).workItemId) === item.id);
    const link = Object.values(s.links).find((l) => l.key === item.initiative.project);
    const tag = item.initiative.tag || "initiative";
    rows.push({
      id: `item:${item.id}`,
      group: "Pelko",
      label: `${item.key ? item.key : item.initiative.tag} · ${item.title ?? ""}`,
      hint: started ? "open thread" : "start thread",
      run: started
        ? () => void store.openThread(started.id)
        : () =>
            store.goHome({
              projectId: link?.project_id ?? null,
              text: workItemPrompt({
                tag,
                initiative: item.initiative.title,
                project: item.initiative.project,
                kind: item.kind ?? "",
                title: item.title ?? "",
                initiativeId: item.initiative.id,
                workItemId: item.id,
              }),
              origin: {
                project: item.initiative.project,
                tag,
                initiative: item.initiative.title,
                initiativeId: item.initiative.id,
                kind: item.kind ?? "",
                title: item.title ?? "",
                workItemId: item.id,
                key: item.key ?? null,
                workspace: link?.slug ?? "",
              },
            }),
    });
  }
  return rows;
}

const THEME_ROWS: [Theme, string][] = [
  ["system", "Change theme: follow the system"],
  ["light", "Change theme: light"],
  ["dark", "Change theme: dark"],
];

/** The rows for a query, in the palette's order and cut to its cap. */
export function paletteRows(
  store: Store,
  s: State,
  query: string,
  hits: SearchHit[],
  files: string[],
  now: number,
  cloud: Cloud = NO_CLOUD,
): Row[] {
  const q = query.trim();
  const view = s.view;
  const open = view.kind === "thread" ? (s.threads.find((t) => t.id === view.id) ?? null) : null;
  const openId = open?.id ?? null;
  const rows: Row[] = [];

  const threadRow = (t: State["threads"][number], snippet?: string): Row => ({
    id: `thread:${t.id}`,
    group: "Threads",
    label: t.title || "New thread",
    hint: `${s.projects.find((p) => p.id === t.project_id)?.name ?? "Project"} · ${t.status === "running" ? "working" : formatShortAge(t.updated_at, now)}`,
    snippet,
    icon: <MessageSquare size={14} aria-hidden />,
    run: () => void store.openThread(t.id),
  });
  if (!q) {
    for (const t of s.threads.filter((t) => t.id !== openId && !s.archived[t.id]).slice(0, 6)) rows.push(threadRow(t));
  } else {
    const listed = new Set<string>();
    for (const t of s.threads) {
      if (!wordMatch(t.title || "New thread", q)) continue;
      listed.add(t.id);
      rows.push(threadRow(t));
    }
    for (const hit of hits) {
      const t = s.threads.find((x) => x.id === hit.thread_id);
      if (!t || listed.has(t.id)) continue;
      listed.add(t.id);
      rows.push(threadRow(t, hit.snippet));
    }
  }

  if (q && s.pelko?.connected) rows.push(...pelkoRows(store, s, q, cloud));

  if (open) {
    for (const path of files.slice(0, 8)) {
      rows.push({
        id: `file:${path}`,
        group: "Files",
        label: path,
        hint: "add to the message",
        icon: <FileText size={14} aria-hidden />,
        run: () => store.mentionFile(open.id, path),
      });
    }
  }

  const connected = s.pelko?.connected === true;
  const theme = readTheme();
  const command = (label: string, run: () => void, keys?: string): Row => ({ id: `command:${label}`, group: "Commands", label, keys, run });
  const changes = open ? command(s.showChanges ? "Hide the changes" : "Show changes", store.toggleChanges, "Ctrl ⇧ G") : null;
  const changeTheme = command("Change theme…", () => setTheme(nextTheme(readTheme())), "Ctrl Alt A");
  const switchPersona = command("Switch persona…", store.goAgents);
  const terminal = open ? command("Terminal: run a command in the thread's folder", store.toggleTerminal) : null;
  const commands: Row[] = [
    ...(changes ? [changes] : []),
    command("New thread", () => store.goHome(), "Ctrl N"),
    command("Go to Initiatives", () => store.goPelko()),
    command("Go to Agents", store.goAgents),
    ...(connected
      ? [
          command("Go to Pelko Docs", store.goDocs),
          command("Go to Pelko UX", store.goUx),
          command("Go to Pelko Marketing", store.goMarketing),
          command("Go to Pelko Artifacts", store.goArtifacts),
        ]
      : []),
    changeTheme,
    command("Text size: larger", () => setTextSize(store.shell, stepTextSize(readTextSize(), 1)), "Ctrl +"),
    command("Text size: smaller", () => setTextSize(store.shell, stepTextSize(readTextSize(), -1)), "Ctrl −"),
    command("Text size: default", () => setTextSize(store.shell, "default")),
    switchPersona,
    ...THEME_ROWS.filter(([id]) => id !== theme).map(([id, label]) => command(label, () => setTheme(id))),
    ...s.personas
      .filter((p) => !p.is_default)
      .map((p) =>
        command(`Switch persona: make ${p.name || "the agent named after you"} the default agent`, () => void store.setDefaultPersona(p.id)),
      ),
    ...(open
      ? [
          command(s.showPreview ? "Hide the preview" : "Preview a local dev server", store.togglePreview),
          { ...terminal!, icon: <Terminal size={14} aria-hidden /> },
          open.status === "running"
            ? command("Stop the agent", () => void store.stop(open.id), "Esc")
            : command(s.archived[open.id] ? "Unarchive this thread" : "Archive this thread", () => void store.archive(open.id, !s.archived[open.id])),
        ]
      : []),
  ];
  const matching = commands.filter((c) => !q || wordMatch(c.label, q));
  rows.push(...matching);
  if (q && matching.length === 0 && rows.length > 0) {
    rows.push(...[changes, changeTheme, switchPersona, terminal].filter((r): r is Row => r !== null).slice(0, 3));
  }
  return rows.slice(0, MAX_ROWS);
}

/** The snippet with the first case-insensitive occurrence of the query marked. */
export function Highlight({ text, query }: { text: string; query: string }) {
  const q = query.trim();
  const at = q ? text.toLowerCase().indexOf(q.toLowerCase()) : -1;
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark>{text.slice(at, at + q.length)}</mark>
      {text.slice(at + q.length)}
    </>
  );
}

export function Palette() {
  const store = useStoreObject();
  const state = useStore((s) => s);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState(0);
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [files, setFiles] = useState<string[]>([]);
  // The element that had the focus when the palette opened gets it back on close.
  const [before] = useState(() => (typeof document !== "undefined" ? (document.activeElement as HTMLElement | null) : null));
  const asked = useRef(0);
  useEffect(
    () => () => {
      setTimeout(() => {
        if (before && before.isConnected && before !== document.body) before.focus();
      }, 0);
    },
    [before],
  );
  const openId = state.view.kind === "thread" ? state.view.id : null;

  useEffect(() => {
    const q = query.trim();
    const ask = ++asked.current;
    if (q.length < 2) {
      setHits([]);
      setFiles([]);
      return;
    }
    const timer = setTimeout(() => {
      store.api.search(q).then(
        (answer: unknown) => ask === asked.current && setHits(Array.isArray(answer) ? (answer as SearchHit[]) : []),
        () => ask === asked.current && setHits([]),
      );
      if (openId) {
        store.api.threadFiles(openId, q).then(
          (answer: unknown) => ask === asked.current && setFiles(Array.isArray(answer) ? answer.map(String) : []),
          () => ask === asked.current && setFiles([]),
        );
      }
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, openId, store]);

  const connected = state.pelko?.connected === true;
  const links = state.links;
  const [cloud, setCloud] = useState<Cloud>(NO_CLOUD);
  useEffect(() => {
    if (!connected) return;
    let gone = false;
    void readCloud(store, store.get()).then((c) => !gone && setCloud(c));
    return () => {
      gone = true;
    };
  }, [store, connected, links]);

  const rows = useMemo(() => paletteRows(store, state, query, hits, files, Date.now(), cloud), [store, state, query, hits, files, cloud]);
  const at = rows.length ? Math.min(chosen, rows.length - 1) : 0;

  const close = () => store.closePalette();
  const run = (row: Row) => {
    close();
    row.run();
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (!rows.length) return;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setChosen((at + 1) % rows.length);
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setChosen((at - 1 + rows.length) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(rows[at]);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(o) => !o && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="scrim" />
        <Dialog.Content
          className="dialog palette"
          onCloseAutoFocus={(e) => {
            e.preventDefault();
          }}
          onEscapeKeyDown={close}
        >
          <Dialog.Title className="sr-only">Search and commands</Dialog.Title>
          <Dialog.Description className="sr-only">
            Type to search threads and commands, arrows to choose, Enter to run, Escape to close.
          </Dialog.Description>
          <div className="palette-search">
            <input
              autoFocus
              aria-label="Command or thread"
              placeholder="Search threads, or type a command"
              value={query}
              role="combobox"
              aria-expanded
              aria-controls="palette-rows"
              aria-activedescendant={rows.length ? `palette-row-${at}` : undefined}
              onChange={(e) => {
                setQuery(e.target.value);
                setChosen(0);
              }}
              onKeyDown={onKey}
            />
            <kbd>Esc</kbd>
          </div>
          <div className="palette-rows" id="palette-rows" role="listbox" aria-label="Results">
            {rows.length === 0 && <p className="quiet palette-empty">Nothing matches “{query}”.</p>}
            {rows.map((row, i) => (
              <div key={row.id} role="presentation">
                {(i === 0 || rows[i - 1].group !== row.group) && (
                  <div className="palette-group" role="presentation">
                    {row.group}
                  </div>
                )}
                <div
                  id={`palette-row-${i}`}
                  role="option"
                  aria-selected={i === at}
                  className={`palette-row${i === at ? " chosen" : ""}`}
                  onMouseMove={() => i !== at && setChosen(i)}
                  onClick={() => run(row)}
                >
                  {row.icon}
                  <span className="palette-label">{row.label}</span>
                  {row.hint && <span className="palette-hint">{row.hint}</span>}
                  {row.keys && <kbd>{row.keys}</kbd>}
                  {row.snippet && (
                    <span className="palette-snippet">
                      <Highlight text={row.snippet} query={query} />
                    </span>
                  )}
                </div>
              </div>
            ))}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
