#pragma once

// The notification center: toasts shown per application user model id, kept in a history in the order
// shown, replaced by tag and group, at most kToastHistoryPerApp of one id (the oldest gives way), and acted
// on by a test or the demo as the user would: a click on the body or on a button (with the text typed into
// the toast's inputs), or a dismissal.
//
// A click takes the toast out of the history and reaches the toast's activation handler on a thread that
// is not the caller's, with the launch attribute (body) or the button's arguments, and the value of every
// input. Where the body or the button has the activation type "protocol", the system also launches that
// text as a URI: the launch is recorded and handed to the protocol launcher, if one is set.
//
// As on Windows, a desktop program's toasts appear only under an application user model id that was set for
// the process: a notifier of any other id takes each toast without an error and shows nothing.
//
// Failure switches (subject: the application id): "toasts.notifier", "toasts.show", "toasts.remove",
// "toasts.remove_group", "toasts.history".

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulated/failure_switches.hpp"
#include "platform/emulated/toast_xml.hpp"
#include "platform/toasts.hpp"

namespace quorvel::platform::emulated {

// How many toasts of one application the system's history keeps.
inline constexpr std::size_t kToastHistoryPerApp = 20;

struct ShownToast {
  std::string app_id;
  std::string tag;
  std::string group;
  std::string xml;
  ToastContent content;
};

struct ToastRef {
  std::string app_id;
  std::string tag;
  std::string group;
};

struct ToastCenter;

class EmulatedAppUserModelId;

class EmulatedToasts final : public Toasts {
 public:
  // `process` tells which ids were set for the process; it must outlive this object.
  explicit EmulatedToasts(const EmulatedAppUserModelId& process);
  ~EmulatedToasts() override;

  std::expected<std::unique_ptr<ToastNotifier>, PlatformError> notifier(std::string_view app_id) override;
  std::expected<void, PlatformError> remove(std::string_view tag, std::string_view group,
                                            std::string_view app_id) override;
  std::expected<void, PlatformError> remove_group(std::string_view group, std::string_view app_id) override;
  std::expected<std::vector<ToastHistoryEntry>, PlatformError> history(std::string_view app_id) override;

  FailureSwitches& failures();

  // The toasts in the history, oldest first; of every id when `app_id` is empty.
  std::vector<ShownToast> shown(std::string_view app_id = {}) const;
  std::optional<ShownToast> find(const ToastRef& toast) const;

  // No such toast: not_found. A typed value for an input the toast does not have: invalid_argument.
  std::expected<void, PlatformError> click_body(const ToastRef& toast,
                                                const std::map<std::string, std::string>& typed = {});
  // The first button whose content is `button_content`; none: not_found.
  std::expected<void, PlatformError> click_button(const ToastRef& toast, std::string_view button_content,
                                                  const std::map<std::string, std::string>& typed = {});
  // user_canceled and application_hidden take the toast out of the history; timed_out leaves it there (it
  // moved to the notification center). The dismissal handler runs on a thread of the system.
  std::expected<void, PlatformError> dismiss(const ToastRef& toast, ToastDismissalReason reason);

  // Called on a thread of the system with each URI that a click launches.
  void set_protocol_launcher(std::function<void(const std::string& uri)> launcher);
  std::vector<std::string> protocol_launches() const;

 private:
  std::expected<void, PlatformError> activate(const ToastRef& toast, const std::string* button_content,
                                              const std::map<std::string, std::string>& typed);

  std::shared_ptr<ToastCenter> center_;
};

}  // namespace quorvel::platform::emulated
