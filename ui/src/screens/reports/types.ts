// What the report's blocks are given: the computed report, the project's plan and the readers.
import type { PlanInitiative, Report } from "../../lib/report";
import type { ChartKind, Measure } from "./Chart";

export interface Piece {
  id: string;
  kind?: string;
  state?: string;
  executor?: string;
}

export interface MergeRequest {
  iid: number;
  title: string;
  web_url: string;
  repo?: string;
  author?: string;
  merged_at?: string;
}

export interface Table {
  columns: string[];
  rows: unknown[][];
  more?: number;
}

/** The reads and opens a block makes of its own. */
export interface ReportIo {
  openUrl: (url: string) => Promise<unknown>;
  gitlab: (projectKey: string, since: string) => Promise<{ requests?: MergeRequest[]; errors?: string[] }>;
  csv: (path: string) => Promise<Table>;
  clickhouse: (url: string, user: string, password: string, query: string) => Promise<Table>;
  chooseCsv: () => Promise<string | null>;
}

export interface MenuItem {
  label: string;
  run: () => void;
}

export interface Ctx {
  report: Report;
  weeks: number;
  signedIn: boolean;
  projectKey: string | null;
  projectName: string | null;
  waiting: number;
  initiatives: PlanInitiative[];
  pieces: Record<string, Piece[]>;
  budget: number;
  setBudget: (n: number) => void;
  now: number;
  remove: (id: string) => void;
  chart: { kind: ChartKind; measure: Measure };
  setChart: (c: { kind: ChartKind; measure: Measure }) => void;
  askAgent: () => void;
  agentName: string;
  refreshes: number;
  editing: boolean;
  setEditing: (on: boolean) => void;
  addBlock: (id: string) => void;
  io: ReportIo;
}
