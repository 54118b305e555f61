// What the live view shows of its data: who is here and in which colour, the recent changes by
// author, the agent's last steps, the exchanges about a comment thread, and the one toast.
import { changeSummary, type Comment, type CommentThread, liveWhen, nameInitials, personColour } from "../../lib/design";
import { personInitials } from "../../lib/format";
import { data, str, toolName } from "../../lib/items";
import { type Exchange, finished, MARKER_SELECTOR, originOf, type Toast, type Version } from "./common";
import { isApplyTool, isStepTool, outputRevision, peopleHere, type PersonHere, RECENT_MS, sinceLastUser, toolScreen, touchedIds, undoAllOrder } from "./live";
import type { LiveDesignData } from "./useLiveDesign";

type PlainComment = LiveDesignData["comments"][number];

/** The comments of the last minutes that are not the page's own markers. */
function recentComments({ comments, now }: LiveDesignData): PlainComment[] {
  return comments.filter((c) => !MARKER_SELECTOR.test(c.selector.trim()) && now - (Date.parse(c.createdAt) || 0) <= RECENT_MS);
}

/** Who is on the design and what each one does: the agent, the people present, you. */
function peopleOnDesign(live: LiveDesignData, plainRecent: PlainComment[]): PersonHere[] {
  const { thread, agentName, agentFaceInitials, running, mode, toolItems, people, own, you } = live;
  const { recent, versionScreen, liveScreens, shapes, focused } = live;
  const lastTool = toolItems[toolItems.length - 1];
  return peopleHere({
    agent: thread
      ? { name: agentName, initials: agentFaceInitials, running, mode, tool: lastTool ? { name: toolName(lastTool), input: data(lastTool).input } : null }
      : null,
    presence: people,
    own,
    youInitials: personInitials(you) || "US",
    versions: recent.map((v) => ({ number: v.number, author: v.author, screen: versionScreen(v.number) })),
    comments: plainRecent.map((c) => ({ author: c.author, selector: c.selector.trim(), screen: c.screen, at: Date.parse(c.createdAt) || 0 })),
    screens: liveScreens,
    shapes,
    focused,
    nameInitials,
  });
}

/** The recent revisions and comments, each list by its author. */
function byAuthorOf({ recent }: LiveDesignData, plainRecent: PlainComment[]) {
  const byAuthor = new Map<string, Version[]>();
  for (const v of recent) byAuthor.set(v.author || "Someone", [...(byAuthor.get(v.author || "Someone") ?? []), v]);
  const recentByAuthor = [...byAuthor];
  const commentsByAuthor = new Map<string, Comment[]>();
  for (const c of [...plainRecent].sort((a, b) => (Date.parse(a.createdAt) || 0) - (Date.parse(b.createdAt) || 0))) {
    if (c.author === "Pelko Desktop") continue;
    commentsByAuthor.set(c.author, [...(commentsByAuthor.get(c.author) ?? []), c]);
  }
  return { recentByAuthor, commentsByAuthor };
}

/** The agent's steps on the design since the person's last message: the last four are shown. */
function agentSteps({ items }: LiveDesignData) {
  const steps = sinceLastUser(items ?? []).filter((i) => i.kind === "tool" && isStepTool(toolName(i)));
  const lastSteps = steps.slice(-4);
  const stepRevisions = undoAllOrder(
    lastSteps
      .filter((i) => isApplyTool(toolName(i)) && finished(i))
      .map((i) => outputRevision(data(i).output))
      .filter((n): n is number => n !== null),
  );
  return { steps, lastSteps, stepRevisions };
}

/** Messages sent here about a thread, each with the agent's answer. */
function exchangesAbout({ items, screens, frameNames, cut }: LiveDesignData) {
  return (t: CommentThread): Exchange[] => {
    const list = items ?? [];
    const ids = t.comments.map((c) => c.id);
    const out: Exchange[] = [];
    list.forEach((item, at) => {
      if (item.kind !== "user") return;
      const text = str(data(item).text);
      if (!ids.some((id) => text.includes(id))) return;
      let end = list.findIndex((i, n) => n > at && i.kind === "user");
      if (end < 0) end = list.length;
      const span = list.slice(at + 1, end);
      const answer = [...span].reverse().find((i) => i.kind === "assistant") ?? null;
      const applied = span.filter((i) => i.kind === "tool" && isApplyTool(toolName(i)));
      const ids2 = touchedIds(applied.map((i) => data(i).input));
      const changed = [
        ...screens.filter((s) => s.frameId && ids2.includes(s.frameId)).map((s) => cut(s.title)),
        ...ids2.filter((id) => frameNames[id] && !screens.some((s) => s.frameId === id)).map((id) => frameNames[id]),
      ];
      const revision = span.filter((i) => i.kind === "tool").map((i) => outputRevision(data(i).output)).filter((n) => n !== null).pop() ?? null;
      const lines = text.split("\n").filter((l) => l.trim());
      out.push({ id: item.id, at: item.created_at, line: lines[lines.length - 1] ?? "", answer, changed, revision });
    });
    return out;
  };
}

/** The one toast: a suggestion undoable here, else the agent's latest change, else the newest revision. */
function liveToast(live: LiveDesignData): Toast | null {
  const { thread, threads, undos, now, recent, toolItems, shapeName, liveScreens, shapes, agentName, cut, titleOf } = live;
  const { setFocused, undoSuggestion, undoRevisions, openThread, browse } = live;
  const when = (at: number) => liveWhen(at, now);
  let toast: Toast | null = null;
  const undoable = threads.find((t) => t.suggestion?.state === "applied" && t.suggestion.comment.id in undos);
  if (undoable?.suggestion) {
    const s = undoable.suggestion;
    const u = undos[s.comment.id];
    toast = {
      text: `${s.comment.author}'s suggestion applied in ${titleOf(undoable.screen)}`,
      meta: `${when(u.at)}${u.revision !== null ? ` · revision ${u.revision}` : ""}`,
      undo: { label: `Undo ${s.comment.author}'s suggestion`, title: "Undo", run: () => void undoSuggestion(s.comment.id) },
      follow: () => setFocused(undoable.screen),
    };
  }
  const newest = recent[0];
  const lastApply = [...toolItems].reverse().find((i) => isApplyTool(toolName(i)) && finished(i));
  if (
    !toast &&
    thread &&
    lastApply &&
    now - lastApply.created_at <= RECENT_MS &&
    (!newest || lastApply.created_at >= (Date.parse(newest.createdAt) || 0))
  ) {
    const summary = changeSummary(originOf(data(lastApply).input).operations, shapeName);
    const screen = toolScreen(data(lastApply).input, liveScreens, shapes);
    const revision = outputRevision(data(lastApply).output);
    toast = {
      text: `${agentName} ${summary.done} ${summary.what}${screen ? ` in ${cut(titleOf(screen))}` : ""}`,
      meta: `${when(lastApply.created_at)}${revision !== null ? ` · revision ${revision}` : ""}`,
      undo:
        revision !== null
          ? { label: `Undo revision ${revision}`, title: `Back to the revision before ${revision}`, run: () => void undoRevisions([revision]) }
          : null,
      follow: () => (screen ? setFocused(screen) : openThread()),
    };
  }
  if (!toast && newest) {
    toast = {
      text: `${newest.author || "Someone"} saved ${newest.label || "a revision"}`,
      meta: `${when(Date.parse(newest.createdAt) || 0)} · revision ${newest.number}`,
      undo: {
        label: `Undo revision ${newest.number}`,
        title: `Back to the revision before ${newest.number}, on the screens it changed`,
        run: () => void undoRevisions([newest.number]),
      },
      follow: () => browse(),
    };
  }
  return toast;
}

export function liveView(live: LiveDesignData) {
  const plainRecent = recentComments(live);
  const here = peopleOnDesign(live, plainRecent);
  const colourOf = (p: PersonHere) => personColour(p.name, p.mine ? "agent" : p.kind === "you" ? "you" : "other");
  const notice = live.openSuggestions[0] ?? live.threads[0];
  const noticeComment = notice?.comments[notice.comments.length - 1];
  return {
    here,
    colourOf,
    ...byAuthorOf(live, plainRecent),
    ...agentSteps(live),
    exchangesOf: exchangesAbout(live),
    notice,
    noticeComment,
    toast: liveToast(live),
  };
}

export type LiveView = ReturnType<typeof liveView>;
