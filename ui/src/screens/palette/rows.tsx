// The palette's rows: threads by title and by the text of their conversation, pieces of the linked
// cloud projects, files of the open thread and the app's commands, in the palette's order.
import { FileText, MessageSquare, Terminal } from "lucide-react";
import type { ReactNode } from "react";
import { workItemDraft } from "../../components/workItem";
import { formatShortAge, wordMatch } from "../../lib/format";
import { obj, str } from "../../lib/items";
import { nextTheme, readTheme, setTextSize, setTheme, stepTextSize, readTextSize, type Theme } from "../../look";
import type { State, Store } from "../../store/store";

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

export const NO_CLOUD: Cloud = { initiatives: [], items: [] };

function pelkoRows(store: Store, s: State, q: string, cloud: Cloud, openInitiative: (i: Initiative) => void): Row[] {
  const rows: Row[] = [];
  for (const i of cloud.initiatives.filter((i) => wordMatch(`${i.tag} ${i.title}`, q)).slice(0, 5)) {
    rows.push({
      id: `initiative:${i.id}`,
      group: "Pelko",
      label: i.tag ? `${i.tag} · ${i.title}` : i.title,
      hint: "open in Pelko",
      run: () => openInitiative(i),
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
            store.goHome(
              workItemDraft(link?.project_id ?? null, {
                project: item.initiative.project,
                tag,
                initiative: item.initiative.title,
                initiativeId: item.initiative.id,
                kind: item.kind ?? "",
                title: item.title ?? "",
                workItemId: item.id,
                key: item.key ?? null,
                workspace: link?.slug ?? "",
              }),
            ),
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
  openInitiative: (i: Initiative) => void = () => undefined,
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

  if (q && s.pelko?.connected) rows.push(...pelkoRows(store, s, q, cloud, openInitiative));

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
