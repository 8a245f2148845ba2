// The page's side of the command bridge: calls the shell's commands and listens to its events through the
// object the web view puts on the page before any script runs.

function host() {
  const bridge = globalThis.__QUORVEL__;
  if (!bridge) throw new Error("the Quorvel command bridge is not available in this page");
  return bridge;
}

export function invoke(command, args = {}) {
  return Promise.resolve().then(() => host().invoke(command, args));
}

export function listen(event, handler) {
  return Promise.resolve().then(() => host().listen(event, handler));
}

export function windowLabel() {
  const bridge = globalThis.__QUORVEL__;
  return (bridge && bridge.windowLabel) || "unknown";
}
