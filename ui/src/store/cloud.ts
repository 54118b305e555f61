// The cloud account: its status, the links of projects to it, their initiatives and the asks.
import { obj, str } from "../lib/items";
import type { Ask, ProjectLink } from "../types";
import { WorkspacesSlice } from "./workspaces";

export abstract class CloudSlice extends WorkspacesSlice {
  refreshPelko = async () => {
    try {
      const status = await this.api.pelkoStatus();
      if (status && typeof status === "object") this.set({ pelko: status });
    } catch {
      // the status stays as it was
    }
    await this.refreshAsks();
    await Promise.all([this.refreshLinks(), this.refreshWorkspaces()]);
  };

  refreshLinks = async () => {
    let answer: ProjectLink[];
    try {
      answer = await this.api.projectLinks();
    } catch {
      return;
    }
    if (!Array.isArray(answer)) return;
    this.set({ links: Object.fromEntries(answer.map((l) => [l.project_id, l])) });
    const keys = [...new Set(answer.map((l) => l.key).filter(Boolean))];
    const counts = await Promise.all(
      keys.map(async (key) => {
        try {
          const plan = await this.api.pelkoPlan(key);
          const initiatives = Array.isArray(plan?.initiatives) ? plan.initiatives : [];
          return initiatives.filter((i: unknown) => !["done", "archived"].includes(str(obj(i).status))).length;
        } catch {
          return 0;
        }
      }),
    );
    this.set({ initiativeCount: counts.reduce((a, b) => a + b, 0) });
  };

  refreshAsks = async () => {
    if (!this.state.pelko?.connected) {
      if (this.state.asks.length) this.set({ asks: [] });
      return;
    }
    try {
      const asks = await this.api.asksForMe();
      if (Array.isArray(asks)) this.set({ asks: asks.filter((a: Ask) => a?.status === "open") });
    } catch {
      // ignored
    }
  };

  logout = async () => {
    const answer = await this.guard(() => this.api.pelkoLogout());
    if (!answer) return;
    this.set({ links: {}, asks: [], initiativeCount: 0 });
    await this.refreshPelko();
  };
}
