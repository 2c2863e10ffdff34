// Time limits of the browser tests.

/**
 * The limit of every page action and wait: a 3D screen builds its world on the
 * page's thread, which under software WebGL on a busy machine keeps a click
 * waiting far longer than playwright's default 30 s.
 */
export const actionLimitMs = 90_000;

/**
 * A test's (and a hook's) own limit: well past any one action or wait inside
 * it, so a test that hangs fails on the step that hung, not on its limit.
 */
export const testLimitMs = 4 * actionLimitMs;
