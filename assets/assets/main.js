// The small web UI: shows which window it runs in and what the shell reports, tells the shell it is ready and
// logs the shell's events as they come.

import { invoke, listen, windowLabel } from "./bridge.js";
import { SHELL_EVENTS, logEvent } from "./events.js";

function kindOf(label) {
  if (label === "main") return "main";
  if (label === "quickchat") return "quick chat";
  if (label.startsWith("popout-")) return "pop-out";
  return "unknown";
}

function show(id, text) {
  document.getElementById(id).textContent = text;
}

async function start() {
  const label = windowLabel();
  show("window-label", label);
  show("window-kind", kindOf(label));
  show("route", location.pathname);

  const events = document.getElementById("events");
  for (const name of SHELL_EVENTS) {
    listen(name, (event) => logEvent(events, name, event && "payload" in event ? event.payload : event)).catch(
      (error) => logEvent(events, "listen failed", String(error)),
    );
  }

  try {
    const [platform, config] = await Promise.all([invoke("platform_os"), invoke("runtime_config")]);
    show("platform", platform);
    show("api-base-url", config.apiBaseUrl);
    show("update-channel", `${config.updateChannel}${config.autoUpdate ? "" : " (automatic updates off)"}`);
    show("managed", config.managed.length ? config.managed.join(", ") : "nothing");
    await invoke("app_ready");
    show("status", "Ready.");
  } catch (error) {
    show("status", `The app did not answer: ${error}`);
  }
}

start();
