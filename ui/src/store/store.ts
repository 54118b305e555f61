// The page's one store: the records the core sends, the state of the page and the person's unsent
// work. Screens read it and change it only through its actions, which stand in slices of one
// concern each (core, workspaces, cloud, projects, views, settings, threads, turns, events), each
// built on the one before it.
import { EventsSlice } from "./events";

export type { Listener, StoreDeps } from "./core";
export { NOT_BUILT } from "./events";
export {
  type ListState,
  lastKnownItem,
  lastPendingApproval,
  mergeItems,
  needsPerson,
  projectWorkspace,
  startOfMonth,
  startOfToday,
  taskToolId,
  threadState,
  workspaceMode,
} from "./selectors";
export { type Draft, initialState, type State, type View } from "./state";
export type { StartRequest } from "./threads";

export class Store extends EventsSlice {}
