// The events the shell sends, and the log of those that arrived.

export const SHELL_EVENTS = [
  "quorvel://resume",
  "quorvel://pause",
  "quorvel://deep-link",
  "quorvel://menu",
  "quorvel://quickchat-shown",
  "quorvel://notification-tap",
  "quorvel://signed-in",
  "quorvel://signed-out",
  "quorvel://download-progress",
  "quorvel://update-ready",
  "quorvel://update-countdown",
  "quorvel://drive-status",
  "quorvel://notification",
  "quorvel://call-action",
];

const MAX_SHOWN = 50;

export function logEvent(list, name, payload) {
  const item = document.createElement("li");
  const time = document.createElement("time");
  time.textContent = new Date().toLocaleTimeString();
  const label = document.createElement("span");
  label.className = "events__name";
  label.textContent = name;
  const detail = document.createElement("code");
  detail.textContent = payload === undefined ? "" : JSON.stringify(payload);
  item.append(time, label, detail);
  list.prepend(item);
  while (list.children.length > MAX_SHOWN) list.lastElementChild.remove();
}
