// The "A project" choice of an install's scope: its radio and, once picked, which project.
import { type ReactNode, useState } from "react";
import { Options } from "../../components/Options";
import { useStore } from "../../store/react";

/** The projects of this machine and the one an install goes to, the first one to begin with. */
export function useProjectChoice() {
  const projects = useStore((s) => s.projects);
  const [projectId, setProjectId] = useState(projects[0]?.id ?? "");
  return { projects, projectId, setProjectId };
}

export type ProjectChoice = ReturnType<typeof useProjectChoice>;

export function ProjectScope(props: { name: string; choice: ProjectChoice; checked: boolean; onPick: () => void; children: ReactNode }) {
  const { projects, projectId, setProjectId } = props.choice;
  return (
    <>
      <label className="check">
        <input type="radio" name={props.name} disabled={projects.length === 0} checked={props.checked} onChange={props.onPick} />
        {props.children}
      </label>
      {props.checked && (
        <select aria-label="Project" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
          <Options items={projects.map((p) => [p.id, p.name])} />
        </select>
      )}
    </>
  );
}
