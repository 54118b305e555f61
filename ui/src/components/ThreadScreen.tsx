// The thread screen; its parts are in ../screens/thread.
export { ThreadScreen } from "../screens/thread/ThreadScreen";
