/*
 * Builds the JavaScript the host injects into pages, plus the one expression it runs in them.
 * page_bridge_script fills the bridge template with the binding name and the window's label.
 * page_settings_script adds capture listeners that cancel switched-off browser behaviours.
 * page_main_frame_only limits a script to the top document, and page_receive_expression hands a
 * host message to the bridge's receive function. In the bridge, each invoke waits in a pending map
 * until a reply with its id and an ok flag settles it. Messages carrying an event string go to the
 * handlers registered through listen instead.
 */
#include "platform/chromium/page_bridge.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::platform::chromium {

namespace {

// Kept out of the page's reach where it matters: the binding is captured before any page script runs, and
// the answers are matched to calls by ids the page cannot guess into another frame (each frame has its own).
constexpr std::string_view kScript = R"JS((() => {
  if (globalThis.__QUORVEL__) return;
  const post = globalThis.__BINDING__;
  if (typeof post !== "function") return;
  delete globalThis.__BINDING__;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  // Bytes travel as base64 beside the request headers the caller gives; anything else as JSON.
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const request = (id, cmd, args, options) => {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer ? new Uint8Array(args)
          : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const headers = {};
      for (const [name, value] of Object.entries((options && options.headers) || {})) headers[name] = String(value);
      return { id, cmd, raw: base64(bytes), headers };
    }
    return { id, cmd, args: args === undefined ? {} : args };
  };
  const invoke = (cmd, args = {}, options = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify(request(id, String(cmd), args, options)));
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
  const listen = async (event, handler) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    try {
      await invoke("plugin:event|listen", { event: name });
    } catch (error) {
      listeners.get(name).delete(handler);
      throw error;
    }
    return () => listeners.get(name) && listeners.get(name).delete(handler);
  };
  const receive = (text) => {
    const message = JSON.parse(text);
    if (typeof message.event === "string") {
      for (const handler of listeners.get(message.event) || []) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (error) {
          console.error(error);
        }
      }
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(message.value);
  };
  // The browser makes blob:, data: and filesystem: documents in place, without a request the host could
  // stop: the top document holds every such navigation and lets the host decide on it.
  if (globalThis.top === globalThis && globalThis.navigation) {
    globalThis.navigation.addEventListener("navigate", (event) => {
      const url = event.destination.url;
      if (!/^(blob|data|filesystem):/i.test(url) || !event.cancelable || event.downloadRequest !== null) return;
      event.preventDefault();
      try {
        post(JSON.stringify({ navigate: url }));
      } catch (error) {}
    });
  }
  Object.defineProperty(globalThis, "__QUORVEL_RECEIVE__", { value: receive });
  Object.defineProperty(globalThis, "__QUORVEL_INVOKE__", { value: invoke });
  Object.defineProperty(globalThis, "__QUORVEL__", {
    value: Object.freeze({ invoke, listen, windowLabel: __LABEL__ }),
  });
})();)JS";

// Replaces every occurrence. The search resumes after the inserted text, so a replacement that
// contains the pattern is not rewritten again: replacing "ab" with "xab" in "ab" gives "xab" and
// stops.
void replace(std::string& text, std::string_view what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

// The binding name is replaced before the label, so text coming from the label is never rewritten
// into the binding name.
std::string page_bridge_script(const std::string& window_label) {
  std::string script(kScript);
  replace(script, "__BINDING__", std::string(kBindingName));
  // The label goes in as a JSON string literal with ensure_ascii on. Quotes, backslashes and
  // non-ASCII characters in it become escapes, so the script reads the label as a plain string and
  // never as code.
  replace(script, "__LABEL__", nlohmann::json(window_label).dump(-1, ' ', true));
  return script;
}

// Every listener is added on the window in the capture phase when the script starts, so it runs
// ahead of the page's own listeners and can cancel the browser's default action. With all three
// settings on, the result is an empty function that is called and does nothing.
std::string page_settings_script(const WebViewSettings& settings) {
  std::string script = "(() => {\n";
  if (!settings.default_context_menus)
    script += "  addEventListener('contextmenu', (event) => event.preventDefault(), true);\n";
  if (!settings.browser_accelerator_keys) {
    script += R"JS(  addEventListener('keydown', (event) => {
    const key = event.key || '';
    const ctrl = event.ctrlKey || event.metaKey;
    const browser = /^(F1|F3|F5|F6|F7|F11|F12)$/.test(key) || key.startsWith('Browser') ||
        (event.altKey && !ctrl && /^(ArrowLeft|ArrowRight|Home)$/.test(key)) ||
        (ctrl && !event.altKey && (event.shiftKey ? /^[ijcrndtbo]$/i.test(key) : /^[rpfgsuonthjdl+=0-]$/i.test(key)));
    if (browser) event.preventDefault();
  }, true);
)JS";
  }
  // passive: false is needed for preventDefault to take effect in a wheel listener; Ctrl-held
  // wheel events are how a touchpad pinch reaches the page.
  if (!settings.pinch_zoom) {
    script +=
        "  addEventListener('wheel', (event) => { if (event.ctrlKey) event.preventDefault(); },"
        " { capture: true, passive: false });\n";
  }
  return script + "})();";
}

// The newlines around source stop a trailing line comment in it from swallowing the closing brace.
std::string page_main_frame_only(const std::string& source) {
  return "if (globalThis.top === globalThis) {\n" + source + "\n}";
}

// The message is encoded twice, so the page receives it as text to parse rather than as an object
// literal. The replace handler substitutes invalid UTF-8 instead of throwing.
std::string page_receive_expression(const std::string& message_json) {
  // A JSON string literal, ASCII only, is a JavaScript string literal too.
  return "globalThis.__QUORVEL_RECEIVE__(" +
         nlohmann::json(message_json).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ")";
}

}  // namespace quorvel::platform::chromium
