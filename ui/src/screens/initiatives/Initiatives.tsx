// The Initiatives view: the plan of one cloud project, its pieces of work with their threads on
// this machine, the switch for launched work and the project's repositories. The view decides
// nothing about a piece: what may start is what the cloud's states say.
import { useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { str } from "../../lib/items";
import { useStore } from "../../store/react";
import { SignInCard } from "../SignIn";
import { LaunchedWork } from "./LaunchedWork";
import { Plan } from "./Plan";
import { Repositories } from "./Repositories";
import { useCloudPages, useLayout } from "./useInitiatives";

export function Initiatives() {
  const { openUrl } = useCloudPages();
  const pelko = useStore((s) => s.pelko);
  const connected = pelko?.connected === true;
  const host = pelko?.host ?? "";
  const [lineError, setLineError] = useState<string | null>(null);

  const openHost = () => void openUrl(host).catch((f: unknown) => setLineError(errorText(f)));

  return (
    <div className="screen initiatives">
      <header className="screen-head">
        <div>
          <h1>Initiatives</h1>
          {connected && (
            <p className="screen-lead">
              Read from Pelko · decisions stay on{" "}
              <button className="link-button" onClick={openHost}>
                {host.replace(/^[a-z]+:\/\//i, "")}
              </button>
            </p>
          )}
        </div>
      </header>
      {lineError && <p className="danger-line">{lineError}</p>}
      {!pelko ? (
        <p className="quiet">Reading the Pelko account…</p>
      ) : !connected ? (
        <SignInCard host={host} warning={str(pelko.error) || null} />
      ) : (
        <Connected onError={setLineError} />
      )}
    </div>
  );
}

function Connected({ onError }: { onError: (text: string) => void }) {
  const layout = useLayout();
  const { openProject: openPage } = useCloudPages();
  const wanted = useStore((s) => s.pelkoProject);
  const [chosen, setChosen] = useState<string | null>(wanted);
  useEffect(() => {
    if (wanted) setChosen(wanted);
  }, [wanted]);

  const workspaces = layout.state === "done" && Array.isArray(layout.value) ? layout.value : [];
  const all = workspaces.flatMap((w) => (Array.isArray(w.projects) ? w.projects : []).map((p) => ({ ...p, slug: w.slug })));
  const project = chosen && all.some((p) => p.key === chosen) ? chosen : (all[0]?.key ?? null);

  const openProject = async () => {
    if (!project) return;
    try {
      await openPage(project);
    } catch (failure) {
      onError(errorText(failure));
    }
  };

  return (
    <>
      <LaunchedWork />
      {layout.state === "reading" && <p className="quiet">Reading the workspaces…</p>}
      {layout.state === "failed" && <p className="danger-line">{layout.error}</p>}
      {layout.state === "done" && !all.length && <p className="quiet">No project in your Pelko workspaces yet. Projects are created in Pelko.</p>}
      {project && (
        <>
          <div className="initiatives-head">
            <label className="field inline">
              <span>Pelko project</span>
              <select value={project} onChange={(e) => setChosen(e.target.value)}>
                {all.map((p) => (
                  <option key={`${p.slug}/${p.key}`} value={p.key}>
                    {p.slug} / {p.name ?? p.key}
                  </option>
                ))}
              </select>
            </label>
            <button className="button" title="Show this project in the Pelko web app" onClick={() => void openProject()}>
              Open in Pelko
            </button>
          </div>
          <Plan key={project} project={project} />
          <Repositories project={project} />
        </>
      )}
    </>
  );
}
