// Projects: the folders the person added, or linked to a cloud project.
import type { Project } from "../types";
import { CloudSlice } from "./cloud";

export abstract class ProjectsSlice extends CloudSlice {
  private addProjectRecord(project: Project) {
    this.set((s) =>
      s.projects.some((p) => p.id === project.id)
        ? {}
        : { projects: [...s.projects, project].sort((a, b) => a.name.localeCompare(b.name)) },
    );
  }

  addProject = async (path: string): Promise<Project | null> => {
    const answer = await this.guard<Project>(() => this.api.addProject(path));
    if (!answer) return null;
    this.projectAdded(answer.value);
    return answer.value;
  };

  projectAdded = (project: Project) => {
    this.addProjectRecord(project);
    void this.refreshLinks();
  };

  removeProject = async (id: string) => {
    const answer = await this.guard(() => this.api.removeProject(id));
    if (!answer) return;
    this.set((s) => {
      const gone = new Set(s.threads.filter((t) => t.project_id === id).map((t) => t.id));
      const viewGone = s.view.kind === "thread" && gone.has(s.view.id);
      return {
        projects: s.projects.filter((p) => p.id !== id),
        threads: s.threads.filter((t) => !gone.has(t.id)),
        view: viewGone ? { kind: "home" } : s.view,
      };
    });
  };

  linkRepo = async (path: string, workspace: string, project: string): Promise<Project | null> => {
    const answer = await this.guard<Project>(() => this.api.repoLink(path, workspace, project));
    if (!answer) return null;
    this.addProjectRecord(answer.value);
    await Promise.all([this.refreshLinks(), this.refreshWorkspaces()]);
    return answer.value;
  };
}
