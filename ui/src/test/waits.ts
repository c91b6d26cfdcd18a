// Run before every test file: Testing Library's waits (waitFor, findBy…) end on what they wait for,
// or after the deadline the browser files use, in place of its one second, which load reached.
import { configure } from "@testing-library/react";
import { LONG_WAIT_MS } from "../../../tests/e2e/waits.mjs";

configure({ asyncUtilTimeout: LONG_WAIT_MS });
