import { Laptop } from "lucide-react";

/** The product mark: a square in the aurora gradient. */
export function Mark({ size = 20 }: { size?: number }) {
  return <span className="mark" style={{ width: size, height: size }} aria-hidden />;
}

const TINTS = ["aurora", "green", "earth", "violet", "rose"];

export function workspaceInitials(name: string): string {
  const words = name.split(/[\s_-]+/).filter(Boolean);
  if (!words.length) return "?";
  if (words.length === 1) return words[0][0].toUpperCase();
  return (words[0][0] + words[1][0]).toUpperCase();
}

/** A workspace's mark: its initials tinted by its position; a laptop for this machine. */
export function WorkspaceMark({ name, index, machine }: { name: string; index: number; machine?: boolean }) {
  if (machine || index < 0) {
    return (
      <span className="ws-mark machine" aria-hidden>
        <Laptop size={12} />
      </span>
    );
  }
  const tint = index === 0 ? "aurora" : TINTS[1 + ((index - 1) % 4)];
  return (
    <span className={`ws-mark ${tint}`} aria-hidden>
      {workspaceInitials(name)}
    </span>
  );
}
