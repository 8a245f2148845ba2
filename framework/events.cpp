// Events between the program and the pages.

#include <utility>

#include "framework/detail/app_core.hpp"

namespace quorvel::framework::detail {

// Ids come from one atomic counter shared with listen_page, so an id names a single listener of
// either kind and unlisten can remove it without knowing which kind it is.
ListenerId AppCore::listen(std::string event, EventHandler handler) {
  const ListenerId id = next_listener++;
  std::lock_guard held(listeners_mutex);
  native_listeners.push_back({id, std::move(event), std::move(handler)});
  return id;
}

// Both lists are searched because the id may belong to a native or a page listener; an unknown id
// removes nothing.
void AppCore::unlisten(ListenerId id) {
  std::lock_guard held(listeners_mutex);
  std::erase_if(native_listeners, [&](const NativeListener& l) { return l.id == id; });
  std::erase_if(page_listeners, [&](const PageListener& l) { return l.id == id; });
}

ListenerId AppCore::listen_page(std::string label, std::string event) {
  const ListenerId id = next_listener++;
  std::lock_guard held(listeners_mutex);
  page_listeners.push_back({id, std::move(label), std::move(event)});
  return id;
}

// Both the id and the label must match, so a call with another window's label removes nothing.
void AppCore::unlisten_page(const std::string& label, ListenerId id) {
  std::lock_guard held(listeners_mutex);
  std::erase_if(page_listeners, [&](const PageListener& l) { return l.id == id && l.label == label; });
}

// The name is checked on the caller's thread; everything else runs on the main thread through
// on_main, which fails once the loop has ended.
Result<void> AppCore::emit(const Event& event, const std::optional<std::string>& target,
                           PayloadRead payload_read) {
  if (!valid_name(event.name)) return fail("`" + event.name + "` is not a valid event name");
  return on_main<void>([&]() -> Result<void> {
    // An unknown target fails before any page or handler hears the event.
    if (target && !find_window(*target)) return fail("window `" + *target + "` not found");
    std::vector<std::string> labels;
    std::vector<EventHandler> handlers;
    {
      std::lock_guard held(listeners_mutex);
      for (const auto& l : page_listeners) {
        if (l.event != event.name || (target && l.label != *target)) continue;
        // Each window label is kept once, so two listeners of one page for the same event lead to
        // a single send_event to that window.
        if (std::find(labels.begin(), labels.end(), l.label) == labels.end()) labels.push_back(l.label);
      }
      // The program hears what pages send, and what it sends to all; what it sends to one window is that
      // window's alone.
      if (!target || event.source) {
        for (const auto& l : native_listeners) {
          if (l.event == event.name) handlers.push_back(l.handler);
        }
      }
    }
    // The handlers were copied out under the listeners lock and run only after it is released, so
    // a handler may itself listen or unlisten.
    Result<void> outcome;
    std::string dumped;
    // Given text is sent as it is; otherwise the value is dumped once into `dumped`, which the
    // reference binds to for the rest of the lambda.
    const std::string& payload = event.payload_text ? *event.payload_text : (dumped = event.payload.dump());
    for (const auto& label : labels) {
      // A listener's window may be gone by now; it is skipped without error.
      auto entry = find_window(label);
      if (!entry) continue;
      // Only the first send failure is kept as the outcome; the remaining windows still get the
      // event.
      if (auto sent = entry->native->webview().send_event(event.name, payload); !sent && outcome) {
        outcome = std::unexpected(from_platform(sent.error()));
      }
    }
    if (handlers.empty()) return outcome;
    // The pages got the raw text; the program's handlers get a copy whose payload is parsed from
    // it.
    if (payload_read == PayloadRead::from_text) {
      Event heard = event;
      heard.payload = Json::parse(*event.payload_text);
      for (const auto& handler : handlers) handler(heard);
    } else {
      for (const auto& handler : handlers) handler(event);
    }
    return outcome;
  });
}

}  // namespace quorvel::framework::detail
