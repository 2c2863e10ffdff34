// Set-up of the unit-test run. The limits on waiting are guards against a
// hang, never a measure of speed: a busy machine may take many times longer
// than a quiet one, so they are generous (the testing library's own default
// gives up on an awaited render after one second).
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 30_000 });

// jsdom lays nothing out and scrolls nothing: the long lists keep the page
// where it is as they start, which is already where it is.
if (typeof window !== "undefined") window.scrollTo = () => {};
