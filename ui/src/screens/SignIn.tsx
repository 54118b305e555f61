// The three places that sign this machine in with a device code: the connect prompt over the
// window, the sign-in card of the Initiatives view and the settings' "Sign in again" dialog. They
// share one routine (lib/signin) and each keeps its own sign-in state.
import * as Dialog from "@radix-ui/react-dialog";
import { Check, Laptop, Users } from "lucide-react";
import { useRef } from "react";
import { AlertLine } from "../components/AlertLine";
import { Mark } from "../components/Marks";
import { type DeviceSignIn, useDeviceSignIn } from "./useSignIn";
import { Modal } from "../components/Modal";

/** Where the focus goes when the prompt closes: the screen's main text box, else the new-thread button. */
function focusAfterPrompt() {
  const box = document.querySelector<HTMLElement>("main textarea, main input[type=text]");
  if (box) return box.focus();
  const buttons = [...document.querySelectorAll<HTMLButtonElement>("button")];
  buttons.find((b) => b.textContent?.includes("New thread"))?.focus();
}

const BENEFITS: [string, string][] = [
  ["Turn shared plans into local work", "Bring your workspace’s initiatives into Desktop and start a thread from a piece of work."],
  ["Give your agents the full context", "Work with your team’s documents, UX designs and marketing in one place."],
  ["Keep your team in the loop", "Answer teammate requests, use workspace plugins and share delivery reports."],
];

export function ConnectPrompt({ onClose }: { onClose: () => void }) {
  const signIn = useDeviceSignIn(onClose);
  const title = useRef<HTMLHeadingElement>(null);
  const main = signIn.starting ? "Opening the browser…" : signIn.error ? "Try connecting again" : "Connect to Pelko";
  return (
    <Modal onClose={onClose}
      className="dialog connect-prompt"
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        title.current?.focus();
      }}
      onCloseAutoFocus={(e) => {
        e.preventDefault();
        focusAfterPrompt();
      }}
    >
      <div className="connect-picture" aria-hidden>
        <p className="connect-kicker">From your machine to your team</p>
        <div className="connect-box">
          <Laptop size={16} />
          <strong>Your machine</strong>
          <span>Claude Code · Codex</span>
          <span>Local threads, ready to go</span>
        </div>
        <div className="connect-box">
          <Users size={16} />
          <strong>Your Pelko workspace</strong>
          <span>Shared context. Work together.</span>
          <span className="connect-tags">
            <span>Initiatives</span>
            <span>Docs &amp; UX</span>
            <span>Plugins</span>
          </span>
        </div>
        <p className="connect-foot">
          Your agents work here.
          <br />
          Your team stays connected.
        </p>
      </div>
      <div className="connect-text">
        <p className="connect-kicker">Free to install. Free to use locally.</p>
        <Dialog.Title ref={title} tabIndex={-1}>
          Your agents, connected to your team.
        </Dialog.Title>
        <Dialog.Description className="dialog-description">
          Keep working locally for free, or connect your Pelko account to bring your workspace into Desktop.
        </Dialog.Description>
        <ul className="connect-benefits">
          {BENEFITS.map(([head, line]) => (
            <li key={head}>
              <Check size={14} aria-hidden />
              <div>
                <strong>{head}</strong>
                <p>{line}</p>
              </div>
            </li>
          ))}
        </ul>
        <AlertLine text={signIn.error} />
        {signIn.login ? (
          <div className="device-code">
            <p>Confirm this code in your browser</p>
            <p className="user-code">{signIn.login.user_code}</p>
            <p className="quiet" role="status">
              Waiting for confirmation…
            </p>
            <button className="button" onClick={signIn.openAgain}>
              Open browser again
            </button>
          </div>
        ) : (
          <button className="button primary" disabled={signIn.starting} onClick={signIn.start}>
            {main}
          </button>
        )}
        <button className="button link-button" onClick={onClose}>
          Continue without an account
        </button>
        <p className="quiet connect-note">Your Claude Code or Codex access is separate. Provider charges still apply.</p>
      </div>
    </Modal>
  );
}

/** The Initiatives view's card while the person is not connected. */
export function SignInCard({ host, warning }: { host: string; warning: string | null }) {
  const signIn = useDeviceSignIn();
  return (
    <section className="card sign-in-card" aria-label="Sign in to Pelko">
      <Mark size={28} />
      <h2>Sign in to Pelko</h2>
      <p>
        Sign in to see your initiatives here and start threads from their pieces of work. The key is shared with the Pelko CLI on
        this machine.
      </p>
      {warning && <p className="warning">{warning}</p>}
      <AlertLine text={signIn.error} />
      <CodeOrButton signIn={signIn} />
      <p className="quiet">Server: {host}</p>
    </section>
  );
}

/** The code while one is shown, else the button that starts the sign-in. */
function CodeOrButton({ signIn }: { signIn: DeviceSignIn }) {
  if (signIn.login) {
    return (
      <div className="device-code">
        <p>Confirm this code in the browser page that just opened:</p>
        <p className="user-code">{signIn.login.user_code}</p>
        <p className="quiet" role="status">
          Waiting for the confirmation…{" "}
          <button className="link-button" onClick={signIn.openAgain}>
            Open the page again
          </button>
        </p>
      </div>
    );
  }
  return (
    <button className="button primary" disabled={signIn.starting} onClick={signIn.start}>
      {signIn.starting ? "Opening the browser…" : "Sign in with the browser"}
    </button>
  );
}

export interface SignInTarget {
  /** The workspace's name, or "Pelko" for the account. */
  name: string;
  gone: boolean;
  workspace: boolean;
}

/** Settings' "Sign in again" dialog; success closes it. */
export function SignInDialog({
  target,
  host,
  account,
  onClose,
}: {
  target: SignInTarget;
  host: string;
  account: string | null;
  onClose: () => void;
}) {
  const signIn = useDeviceSignIn(onClose);
  const webHost = host.replace(/^[a-z]+:\/\//i, "");
  return (
    <Modal onClose={onClose} className="dialog">
      <Dialog.Title>Sign in again{target.workspace ? ` for ${target.name}` : ""}</Dialog.Title>
      <Dialog.Description className="dialog-description">
        {target.gone
          ? `${target.name} is not in the account signed in here${account ? ` (${account})` : ""}. One key signs this machine in to one account: signing in with the account that has ${target.name} replaces this one, for every workspace and the Pelko CLI. Repos and threads stay on this machine.`
          : `The browser opens on ${webHost}; confirm the code there. The key is shared with the Pelko CLI on this machine.`}
      </Dialog.Description>
      {signIn.login && <CodeOrButton signIn={signIn} />}
      <AlertLine text={signIn.error} className="notice" />
      <div className="dialog-actions">
        <button className="button" onClick={onClose}>
          {signIn.login ? "Close" : "Not now"}
        </button>
        {!signIn.login && (
          <button className="button primary" disabled={signIn.starting} onClick={signIn.start}>
            {signIn.starting ? "Opening the browser…" : "Sign in with the browser"}
          </button>
        )}
      </div>
    </Modal>
  );
}
