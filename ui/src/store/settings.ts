// The person's settings kept in the core: personas, and the updates of skills, plug-ins and the app.
import { obj, str } from "../lib/items";
import type { UpdateStatus } from "../types";
import { without } from "./core";
import type { State } from "./state";
import { ViewsSlice } from "./views";

export abstract class SettingsSlice extends ViewsSlice {
  // ---- personas --------------------------------------------------------------------------

  refreshPersonas = async () => {
    try {
      const personas = await this.api.personas();
      if (Array.isArray(personas)) this.set({ personas });
    } catch {
      // ignored
    }
  };

  savePersona = async (persona: unknown) => {
    const answer = await this.guard(() => this.api.savePersona(persona));
    if (!answer) return null;
    await this.refreshPersonas();
    return answer.value;
  };

  deletePersona = async (id: string) => {
    const answer = await this.guard(() => this.api.deletePersona(id));
    if (!answer) return;
    await this.refreshPersonas();
    this.set((s) => ({ threads: s.threads.map((t) => (t.persona_id === id ? { ...t, persona_id: null } : t)) }));
  };

  setDefaultPersona = async (id: string) => {
    const answer = await this.guard(() => this.api.setDefaultPersona(id));
    if (answer) await this.refreshPersonas();
  };

  // ---- updates ---------------------------------------------------------------------------

  checkUpdates = async () => {
    const updates: State["updates"] = {};
    try {
      const [extras, browse] = await Promise.all([this.api.skillsExtras(), this.api.pluginsBrowse()]);
      for (const extra of Array.isArray(extras) ? extras : []) {
        const e = obj(extra);
        if (e.kind !== "plugin" || !str(e.version)) continue;
        const plugin = (Array.isArray(browse) ? browse : [])
          .map(obj)
          .find((p) => p.name === e.name && p.marketplace === e.source);
        if (plugin && str(plugin.version) !== str(e.version)) updates[`plugin:${str(e.name)}`] = { to: str(plugin.version) };
      }
    } catch {
      // this part is left out
    }
    try {
      const skills = await this.api.skillsInstalled();
      for (const skill of Array.isArray(skills) ? skills : []) {
        const s = obj(skill);
        if (!str(s.from)) continue;
        try {
          const answer = await this.api.skillsCheckUpdate(str(s.dir));
          if (answer) {
            const version = str(obj(obj(answer).review).version);
            updates[str(s.dir)] = { to: version || "the latest", skill: answer };
          }
        } catch {
          // this skill is left out
        }
      }
    } catch {
      // this part is left out
    }
    this.set({ updates });
  };

  forgetUpdate = (key: string) => this.set((s) => ({ updates: without(s.updates, key) }));

  private async updateCommand(run: () => Promise<UpdateStatus>) {
    const answer = await this.guard(run);
    if (answer?.value) this.set({ appUpdate: answer.value });
  }
  checkAppUpdate = () => this.updateCommand(() => this.api.updateCheck());
  restartToUpdate = () => this.updateCommand(() => this.api.updateRestart());
  cancelUpdateRestart = () => this.updateCommand(() => this.api.updateCancelRestart());
}
