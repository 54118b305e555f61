// The documents screen; its parts are in ./docs.
export { Docs } from "./docs/DocsScreen";
export { docAge } from "./docs/model";
