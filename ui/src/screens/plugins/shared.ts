// Words and lists the plugins screen's parts share.
export type Tab = "installed" | "browse" | "sources";
export const TABS: Tab[] = ["installed", "browse", "sources"];
export type Kind = "all" | "plugin" | "skill" | "mcp";
export const KINDS: [Kind, string][] = [
  ["all", "All"],
  ["plugin", "Plugins"],
  ["skill", "Skills"],
  ["mcp", "MCP servers"],
];
export const version = (v: string) => (v ? ` · v${v}` : "");
// The Browse chip of the listings that have a workspace entry (no category has this name).
export const PELKO = "\u0000pelko";
