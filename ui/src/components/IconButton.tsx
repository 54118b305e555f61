import type { ButtonHTMLAttributes } from "react";

/** A button drawn as its icon alone: `label` names it, and shows on hover unless `title` says otherwise. */
export function IconButton({ label, title = label, ...rest }: { label: string; title?: string } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return <button className="icon-button" title={title} aria-label={label} {...rest} />;
}
