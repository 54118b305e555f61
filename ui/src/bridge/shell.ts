// Shell services the page uses besides the core's commands: the file dialog, the window's own
// controls (the window has no title bar), the web view's zoom and its drag-and-drop notices.
// They travel over the same bridge under the shell's "plugin:" names; the shell pushes the window's
// resize and the drag-and-drop notices as the events named below.
import type { Bridge, Unlisten } from "./bridge";

export const RESIZED_EVENT = "shell-window-resized";
export const DRAG_DROP_EVENT = "shell-drag-drop";

export type ResizeDirection =
  | "North"
  | "South"
  | "East"
  | "West"
  | "NorthEast"
  | "NorthWest"
  | "SouthEast"
  | "SouthWest";

export interface OpenOptions {
  directory: boolean;
  title: string;
  filters?: { name: string; extensions: string[] }[];
}

export type DragDrop =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

export class Shell {
  constructor(private bridge: Bridge) {}

  /** One path, or null when the person cancels. */
  async openDialog(options: OpenOptions): Promise<string | null> {
    const answer = await this.bridge.invoke("plugin:dialog|open", {
      options: { directory: options.directory, multiple: false, title: options.title, filters: options.filters ?? [] },
    });
    if (typeof answer === "string") return answer;
    if (Array.isArray(answer) && typeof answer[0] === "string") return answer[0];
    return null;
  }

  async isMaximized(): Promise<boolean> {
    return (await this.bridge.invoke("plugin:window|is_maximized")) === true;
  }
  minimize() {
    return this.bridge.invoke("plugin:window|minimize");
  }
  toggleMaximize() {
    return this.bridge.invoke("plugin:window|toggle_maximize");
  }
  close() {
    return this.bridge.invoke("plugin:window|close");
  }
  startDragging() {
    return this.bridge.invoke("plugin:window|start_dragging");
  }
  startResizeDragging(direction: ResizeDirection) {
    return this.bridge.invoke("plugin:window|start_resize_dragging", { value: direction });
  }
  setZoom(factor: number) {
    return this.bridge.invoke("plugin:webview|set_webview_zoom", { value: factor });
  }
  onResized(handler: () => void): Promise<Unlisten> {
    return this.bridge.listen(RESIZED_EVENT, () => handler());
  }
  onDragDrop(handler: (event: DragDrop) => void): Promise<Unlisten> {
    return this.bridge.listen(DRAG_DROP_EVENT, (payload) => {
      if (payload && typeof payload === "object" && "type" in payload) handler(payload as DragDrop);
    });
  }
}
