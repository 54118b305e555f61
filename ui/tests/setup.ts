// Lazily loaded screens can take a few seconds on a busy machine (the whole test suite runs side by
// side): waits for what appears give it that long.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
