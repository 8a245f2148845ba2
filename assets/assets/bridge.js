// The page's side of the command bridge: calls the shell's commands and listens to its events through what
// the web view puts on the page before any script runs.

function host() {
  const bridge = globalThis.__QUORVEL__;
  if (bridge) return bridge;
  if (typeof globalThis.__QUORVEL_INVOKE__ === "function") return { invoke: globalThis.__QUORVEL_INVOKE__ };
  throw new Error("the Quorvel command bridge is not available in this page");
}

export function invoke(command, args = {}) {
  return Promise.resolve().then(() => host().invoke(command, args));
}

export function listen(event, handler) {
  return Promise.resolve().then(() => {
    const bridge = host();
    if (typeof bridge.listen !== "function") throw new Error("this page cannot listen to events");
    return bridge.listen(event, handler);
  });
}

export function windowLabel() {
  const bridge = globalThis.__QUORVEL__;
  return (bridge && bridge.windowLabel) || "unknown";
}
