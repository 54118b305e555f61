// The design screen; its parts are in ./design.
export { applicable, type Bounds, deviceBounds, type TreeNode, type UxItem } from "./design/common";
export { Design } from "./design/DesignScreen";
export { Drawing } from "./design/Drawing";
export { LiveDesign } from "./design/LiveDesign";
