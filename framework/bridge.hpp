#pragma once

#include <concepts>

// The command bridge. Each call from a page carries a command key, a payload (a JSON value, or raw bytes
// with request headers), and, filled in on the host side from the calling frame, the calling window's label
// and the frame's origin. The access check runs first; a refusal answers its text and no handler runs. Then
// "plugin:<facility>|<command>" keys go to the framework's own commands and the rest to the program's
// command handler, on the main thread, one call at a time, in the order the pages sent them.
//
// Every call is answered exactly once: by its handler through the Reply (from any thread, now or later), or
// by the framework: "Command {} not found" when no handler takes the key, and a failure when every copy of
// an unanswered Reply is gone.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/types.hpp"

namespace quorvel::framework {

// What the access check looks at, all taken from the host side.
struct AccessRequest {
  std::string key;
  std::string window_label;
  std::string webview_label;  // every window has one web view, labelled like the window
  std::string origin;
  bool local = false;  // the calling frame shows the application's own assets
};

// Allow and deny lists of the scope a command's grant names (for example the URLs the opener may open).
struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct AccessGrant {
  std::optional<CommandScope> scope;
};

// Answers one call. Copies share the one answer: the first resolve() or reject() wins, later ones are
// ignored and return false. Any thread.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  Reply(std::string key, Sink sink);

  bool resolve(const Json& value) const;
  // For answers whose members keep their written order.
  template <class J>
  requires std::same_as<J, nlohmann::ordered_json>
  bool resolve(const J& value) const { return resolve_text(value.dump()); }
  // `error` is what the page's call fails with: a JSON string for the framework's texts, an object for the
  // program's command errors.
  bool reject(const Json& error) const;
  template <class J>
  requires std::same_as<J, nlohmann::ordered_json>
  bool reject(const J& error) const { return reject_text(error.dump()); }
  // Answers with JSON text as it stands.
  bool resolve_text(std::string json) const;
  bool reject_text(std::string json) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Payload {
  bool is_json = true;
  Json json;          // the arguments (an object) when is_json
  std::string text;   // the arguments as the page wrote them, for readers that must see every member
  std::string bytes;  // the raw body otherwise
  Headers headers;

  // The value of a request header, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Invocation {
  std::string key;
  Payload payload;
  std::string window_label;
  std::string origin;
  AccessGrant grant;
  Reply reply;
  App app;

  // The window whose page called, or the text "current webview is not a WebviewWindow" when it is gone.
  std::expected<Window, std::string> window() const;
};

// The program's command handler: true when it took the call (it then answers it, now or later).
using CommandHandler = std::function<bool(Invocation)>;
// The access check: the grant that allows the call, or the refusal's text.
using AccessCheck = std::function<std::expected<AccessGrant, std::string>(const AccessRequest&)>;

// The framework's texts.
std::string command_not_found(std::string_view key);

}  // namespace quorvel::framework
