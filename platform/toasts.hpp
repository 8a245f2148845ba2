#pragma once

// Toast notifications: documents of the toast XML schema (toast, visual, binding, text, actions, action,
// input, audio), shown under an application user model id, identified by tag and group, and kept in the
// notification center's history until the user dismisses them, a toast of the same tag and group replaces
// them or the program removes them.

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace quorvel::platform {

// Tag and group lengths in UTF-16 units.
inline constexpr std::size_t kToastMaxTagLength = 64;

// What a click on a toast carries.
struct ToastActivatedArgs {
  // The toast's launch attribute for a click on its body; the action's arguments attribute for a button.
  std::string arguments;
  // The value of every input of the toast by its id: a text box's text, "" when nothing was typed.
  std::map<std::string, std::string> user_input;
};

enum class ToastDismissalReason { user_canceled, application_hidden, timed_out };

struct ToastRequest {
  // The toast document, UTF-8.
  std::string xml;
  // A shown toast with the same tag and group (under the same id) is replaced. An empty tag never replaces.
  std::string tag;
  std::string group;
  // Called on a thread of the system after a click on the body or on a button whose activation type is
  // "foreground" or "background". Must return quickly. Kept until the toast leaves the history.
  std::function<void(const ToastActivatedArgs&)> on_activated;
  // Called on a thread of the system when the toast leaves the screen without a click. May be empty.
  std::function<void(ToastDismissalReason)> on_dismissed;
};

// Shows toasts under one application user model id. Any thread.
class ToastNotifier {
 public:
  virtual ~ToastNotifier() = default;

  // Loads the document (malformed XML, a DTD or a root other than toast: invalid_data), then shows it. A tag
  // or group over kToastMaxTagLength: invalid_argument. Nothing is shown on failure.
  virtual std::expected<void, PlatformError> show(ToastRequest request) = 0;
};

struct ToastHistoryEntry {
  std::string tag;
  std::string group;

  bool operator==(const ToastHistoryEntry&) const = default;
};

// Any thread.
class Toasts {
 public:
  virtual ~Toasts() = default;

  // The notifier of an application user model id (not empty, else invalid_argument).
  virtual std::expected<std::unique_ptr<ToastNotifier>, PlatformError> notifier(std::string_view app_id) = 0;
  // Withdraws the toast of this tag and group from the history. A toast that is not there is no error.
  virtual std::expected<void, PlatformError> remove(std::string_view tag, std::string_view group,
                                                    std::string_view app_id) = 0;
  // Withdraws every toast of the group.
  virtual std::expected<void, PlatformError> remove_group(std::string_view group,
                                                          std::string_view app_id) = 0;
  // The toasts of the id in the history, oldest first.
  virtual std::expected<std::vector<ToastHistoryEntry>, PlatformError> history(std::string_view app_id) = 0;
};

}  // namespace quorvel::platform
