// An agent's face: its picture, or its initials on its colour.
import { faceInitials } from "../../lib/agents";

export function Face(props: { name: string; color: string; avatar?: string; mark?: boolean }) {
  if (props.avatar) return <img className="agent-face" src={props.avatar} alt="" />;
  return (
    <span className={`agent-face face-${props.color || "accent"}${props.mark ? " agent-mark" : ""}`} aria-hidden="true">
      {faceInitials(props.name)}
    </span>
  );
}
