// A block's frame (title, line, its menu) and the chart's slash menu.
import { MoreHorizontal } from "lucide-react";
import { type ReactNode, useRef, useState } from "react";
import { HALF_WIDTH } from "../../lib/report";
import type { MenuItem } from "./types";

/** A menu's rows: each closes the menu, then runs; a row's "what" follows its label, muted. */
function MenuRows({ items, close }: { items: (MenuItem & { what?: string })[]; close: () => void }) {
  return items.map((m) => (
    <button
      key={m.label}
      role="menuitem"
      onClick={() => {
        close();
        m.run();
      }}
    >
      {m.label}
      {m.what !== undefined && (
        <>
          {" "}
          <span className="muted">{m.what}</span>
        </>
      )}
    </button>
  ));
}

export function SlashMenu({ items }: { items: { label: string; what: string; run: () => void }[] }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="report-menu" onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button className="ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
        /chart
      </button>
      {open && (
        <div className="report-menu-list left" role="menu" aria-label="/chart">
          <MenuRows items={items} close={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}

export function Panel({
  id,
  title,
  line,
  menu,
  children,
  foot,
  full,
}: {
  id: string;
  title: string;
  line?: ReactNode;
  menu: MenuItem[];
  children: ReactNode;
  foot?: ReactNode;
  full?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  return (
    <section className={`report-block${HALF_WIDTH.has(id) && !full ? " half" : ""}`} aria-label={title}>
      <div className="report-block-head">
        <div>
          <h2>{title}</h2>
          {line && <p className="muted">{line}</p>}
        </div>
        <div className="report-menu" ref={ref} onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
          <button className="icon-button" aria-label={`More for the block ${title}`} aria-expanded={open} onClick={() => setOpen(!open)}>
            <MoreHorizontal size={16} aria-hidden />
          </button>
          {open && (
            <div className="report-menu-list" role="menu">
              <MenuRows items={menu} close={() => setOpen(false)} />
            </div>
          )}
        </div>
      </div>
      {children}
      {foot && <p className="muted report-foot">{foot}</p>}
    </section>
  );
}
