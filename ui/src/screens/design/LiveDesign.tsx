// The live view of a whole design: the cloud's editor or the screens' snapshots, who is on it and
// what each one does, its comments and suggestions, and the messages to the design's agent.
import { PagesHeader } from "../PagesFrame";
import { agentSwitch } from "../usePageAgent";
import { LiveCanvas } from "./LiveCanvas";
import { LiveHead } from "./LiveHead";
import { LivePanel } from "./LivePanel";
import { liveView } from "./liveView";
import { type LiveProps, useLiveDesign } from "./useLiveDesign";
import { AlertLine } from "../../components/AlertLine";

export function LiveDesign({ workspace, design, focus, tree, onBack, onDesign }: LiveProps) {
  const live = useLiveDesign({ workspace, design, focus, tree });
  const view = liveView(live);

  return (
    <div className="screen pages live-design">
      <PagesHeader
        active="ux"
        path={`/dashboard/w/${workspace}/ux/engine/edit/${design}`}
        workspace={workspace}
        agent={agentSwitch(true, live.agentOn, live.setAgentOn, { name: live.agentName, initials: live.agentFaceInitials })}
      />
      <AlertLine text={live.error} />
      <LiveHead
        info={live.info}
        editor={live.editor}
        here={view.here}
        colourOf={view.colourOf}
        mode={live.mode}
        copied={live.copied}
        onBack={onBack}
        onEditor={() => live.setEditor((v) => !v)}
        onMode={live.setMode}
        onShare={() => void live.share()}
      />
      <div className="live-body">
        <LiveCanvas live={live} view={view} workspace={workspace} design={design} onDesign={onDesign} />
        {live.agentOn && (
          <LivePanel live={live} view={view} design={design} />
        )}
      </div>
    </div>
  );
}
