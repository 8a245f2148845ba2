// The framework's own commands for pages: events, the calling window, the application's identity.

#include <functional>
#include <map>

#include "framework/args.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework::detail {

namespace {

// These overloads turn each window getter's result into what the page receives; answer() picks one
// by the result's type, so every type a window command returns needs one here.
Json to_json(PhysicalPosition p) {
  return {{"x", p.x}, {"y", p.y}};
}
Json to_json(PhysicalSize s) {
  return {{"width", s.width}, {"height", s.height}};
}
// A window with no monitor answers null; the work area nests its own position and size.
Json to_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  return {{"name", m->name},
          {"position", to_json(m->position)},
          {"size", to_json(m->size)},
          {"workArea", {{"position", to_json(m->work_position)}, {"size", to_json(m->work_size)}}},
          {"scaleFactor", m->scale_factor}};
}
Json to_json(const std::string& s) {
  return s;
}
Json to_json(bool b) {
  return b;
}
Json to_json(double d) {
  return d;
}

// A failed result rejects with its message as a JSON string, a void success resolves null, and any
// other value goes through to_json.
template <class T>
void answer(const Invocation& call, const Result<T>& result) {
  if (!result) {
    call.reply.reject(Json(result.error().message));
  } else if constexpr (std::is_void_v<T>) {
    call.reply.resolve(nullptr);
  } else {
    call.reply.resolve(to_json(*result));
  }
}

// An event name argument: present, a string, and a valid name.
std::expected<std::string, std::string> event_arg(const Invocation& call) {
  auto name = args::text(call, "event");
  // The name is checked only when it was read as text; a missing or non-string argument passes the
  // reader's own error through unchanged.
  if (name && !valid_name(*name)) {
    return std::unexpected(
        args::invalid_args("event", call.key, "`" + *name + "` is not a valid event name"));
  }
  return name;
}

// Returns true once the command is recognised, even when it rejects the call; false only for
// unknown commands, so the dispatcher can still offer the call to facilities. Each `reject(...),
// true` answers and claims the call in one return.
bool event_command(AppCore& core, const std::string& command, Invocation& call) {
  if (command == "listen") {
    auto name = event_arg(call);
    if (!name) return call.reply.reject(Json(name.error())), true;
    // The calling window's label is passed along with the name, and the page gets back the
    // listener id that listen_page returns.
    call.reply.resolve(core.listen_page(call.window_label, *name));
    return true;
  }
  if (command == "unlisten") {
    auto id = args::value(call, "eventId");
    if (!id) return call.reply.reject(Json(id.error())), true;
    // Signed or unsigned whole numbers are accepted; a number such as 1.5 or a string is refused
    // with a "u64" mismatch.
    if (!(*id)->is_number_unsigned() && !(*id)->is_number_integer()) {
      return call.reply.reject(Json(args::invalid_args("eventId", call.key, args::mismatch(**id, "u64")))),
             true;
    }
    core.unlisten_page(call.window_label, (*id)->get<ListenerId>());
    call.reply.resolve(nullptr);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    auto name = event_arg(call);
    if (!name) return call.reply.reject(Json(name.error())), true;
    std::optional<std::string> target;
    if (command == "emit_to") {
      // The target may be a label string or an object with a string label: "main" and
      // {"label":"main"} both give "main".
      auto label = args::value(call, "target");
      if (!label) return call.reply.reject(Json(label.error())), true;
      const Json& t = **label;
      if (t.is_string()) {
        target = t.get<std::string>();
      } else if (t.is_object() && t.contains("label") && t["label"].is_string()) {
        target = t["label"].get<std::string>();
      } else {
        return call.reply.reject(Json(args::invalid_args("target", call.key, args::mismatch(t, "a label")))),
               true;
      }
    }
    // Without a payload member, or with a bytes payload, the event carries null.
    const Json payload = call.payload.is_json && call.payload.json.contains("payload")
                             ? call.payload.json["payload"]
                             : Json(nullptr);
    // The event keeps the payload both parsed and as written; member_text takes the last repeat of
    // the member as written, and the dump of the parsed value is used only when it finds none.
    std::string payload_text = "null";
    if (call.payload.is_json && call.payload.json.contains("payload"))
      payload_text = args::member_text(call.payload.text, "payload").value_or(payload.dump());
    answer(call, core.emit(Event{*name, payload, call.window_label, std::move(payload_text)}, target));
    return true;
  }
  return false;
}

bool window_command(AppCore& core, const std::string& command, Invocation& call) {
  // Commands act on the calling window unless the payload names another by a string label;
  // {"label":"settings"} targets that window, and a label that is not a string is ignored.
  std::string label = call.window_label;
  if (call.payload.is_json && call.payload.json.is_object() && call.payload.json.contains("label") &&
      call.payload.json["label"].is_string()) {
    label = call.payload.json["label"].get<std::string>();
  }
  const Window window(core.weak(), label);
  using Op = std::function<void()>;
  // The table is rebuilt on each call; its lambdas capture by reference, which holds because the
  // chosen one runs before this function returns.
  const std::map<std::string, Op> ops = {
      {"show", [&] { answer(call, window.show()); }},
      {"hide", [&] { answer(call, window.hide()); }},
      {"close", [&] { answer(call, window.close()); }},
      {"minimize", [&] { answer(call, window.minimize()); }},
      {"unminimize", [&] { answer(call, window.unminimize()); }},
      {"set_focus", [&] { answer(call, window.focus()); }},
      {"title", [&] { answer(call, window.title()); }},
      {"is_visible", [&] { answer(call, window.is_visible()); }},
      {"is_focused", [&] { answer(call, window.is_focused()); }},
      {"is_minimized", [&] { answer(call, window.is_minimized()); }},
      {"inner_size", [&] { answer(call, window.inner_size()); }},
      {"outer_size", [&] { answer(call, window.outer_size()); }},
      {"outer_position", [&] { answer(call, window.outer_position()); }},
      {"scale_factor", [&] { answer(call, window.scale_factor()); }},
      {"current_monitor", [&] { answer(call, window.current_monitor()); }},
      {"cursor_position", [&] { answer(call, window.cursor_position()); }},
      {"set_title",
       [&] {
         auto title = args::text(call, "value");
         // The void cast lets the lambda return early with the reject's result discarded.
         if (!title) return (void)call.reply.reject(Json(title.error()));
         answer(call, window.set_title(*title));
       }},
      {"set_size",
       [&] {
         auto size = args::value(call, "value");
         if (!size) return (void)call.reply.reject(Json(size.error()));
         const Json& v = **size;
         if (!v.is_object() || !v.contains("width") || !v.contains("height") || !v["width"].is_number() ||
             !v["height"].is_number()) {
           return (void)call.reply.reject(
               Json(args::invalid_args("value", call.key, args::mismatch(v, "a size"))));
         }
         // A missing "type" means logical. Only "Physical" reads width and height as u32, as in
         // {"type":"Physical","width":800,"height":600}; any other type reads them as doubles.
         const bool physical = v.value("type", std::string("Logical")) == "Physical";
         if (physical) {
           answer(call,
                  window.set_size(PhysicalSize{v["width"].get<uint32_t>(), v["height"].get<uint32_t>()}));
         } else {
           answer(call, window.set_size(LogicalSize{v["width"].get<double>(), v["height"].get<double>()}));
         }
       }},
  };
  auto found = ops.find(command);
  if (found == ops.end()) return false;
  found->second();
  return true;
}

bool app_command(AppCore& core, const std::string& command, Invocation& call) {
  // Each answers with the configured string at once; the resolve result is dropped and true marks
  // the call as taken.
  if (command == "name") return call.reply.resolve(core.config.product_name), true;
  if (command == "version") return call.reply.resolve(core.config.version), true;
  if (command == "identifier") return call.reply.resolve(core.config.identifier), true;
  return false;
}

}  // namespace

// Unknown facility names, and unknown commands of these three, return false, so the dispatcher
// then tries registered facilities, including one that shares a built-in name.
bool AppCore::builtin_command(const std::string& facility, const std::string& command, Invocation& call) {
  if (facility == "event") return event_command(*this, command, call);
  if (facility == "window") return window_command(*this, command, call);
  if (facility == "app") return app_command(*this, command, call);
  return false;
}

}  // namespace quorvel::framework::detail
