// The "A project" choice of an install's scope: its radio and, once picked, which project.
import type { ReactNode } from "react";
import { Options } from "../../components/Options";

export function ProjectScope(props: {
  name: string;
  projects: { id: string; name: string }[];
  checked: boolean;
  onPick: () => void;
  projectId: string;
  onProject: (id: string) => void;
  children: ReactNode;
}) {
  return (
    <>
      <label className="check">
        <input type="radio" name={props.name} disabled={props.projects.length === 0} checked={props.checked} onChange={props.onPick} />
        {props.children}
      </label>
      {props.checked && (
        <select aria-label="Project" value={props.projectId} onChange={(e) => props.onProject(e.target.value)}>
          <Options items={props.projects.map((p) => [p.id, p.name])} />
        </select>
      )}
    </>
  );
}
