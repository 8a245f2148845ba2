/*
 * Emulates the notification center: EmulatedToasts and its notifiers share one ToastCenter holding
 * the failure switches and a locked history of shown toasts with their handlers. A notifier's show
 * validates the request, parses the XML and stores it only under an id the process set, replacing
 * a toast of the same tag and group and trimming that id's oldest beyond the limit. Clicks and
 * dismissals find a toast by id, tag and group under the lock, and run the handlers and the
 * protocol launcher only after the lock is released. Entries taken out are destroyed after
 * unlocking.
 */
#include "platform/emulated/emulated_toasts.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "base/locked.hpp"
#include "base/text.hpp"
#include "platform/emulated/emulated_shell.hpp"
#include "platform/emulated/system_thread.hpp"

namespace quorvel::platform::emulated {

namespace {

constexpr std::uint32_t kInvalidArgument = 0x80070057;
constexpr std::uint32_t kElementNotFound = 0x80070490;

// Held through a shared_ptr so that dismiss can keep the handlers alive once their entry has left
// the history.
struct Handlers {
  std::function<void(const ToastActivatedArgs&)> on_activated;
  std::function<void(ToastDismissalReason)> on_dismissed;
};

struct Entry {
  ShownToast toast;
  std::shared_ptr<Handlers> handlers;
};

struct History {
  // The oldest first; a deque, as the oldest gives way at the front once an application has its fill.
  std::deque<Entry> entries;
  // Every protocol URI clicked, recorded even when no launcher is set.
  std::vector<std::string> protocol_launches;
  std::function<void(const std::string&)> protocol_launcher;
};

// Exact, case-sensitive match on all three keys; an empty tag or group matches only an empty one.
bool same_toast(const Entry& entry, std::string_view app_id, std::string_view tag, std::string_view group) {
  return entry.toast.app_id == app_id && entry.toast.tag == tag && entry.toast.group == group;
}

PlatformError no_such_toast(const ToastRef& toast) {
  return PlatformError{PlatformErrorCode::not_found,
                       "no toast with tag \"" + toast.tag + "\" and group \"" + toast.group + "\"",
                       kElementNotFound};
}

PlatformError invalid(std::string what) {
  return PlatformError{PlatformErrorCode::invalid_argument, std::move(what), kInvalidArgument};
}

}  // namespace

struct ToastCenter {
  // Notifiers share this center through shared_ptr, so it lives on while any notifier does;
  // `process` is only referenced and must outlive both.
  explicit ToastCenter(const EmulatedAppUserModelId& process) : process(process) {}

  const EmulatedAppUserModelId& process;
  FailureSwitches failures{
      {"toasts.notifier", "toasts.show", "toasts.remove", "toasts.remove_group", "toasts.history"}};
  base::Locked<History> history{"toast history lock"};
};

namespace {

class EmulatedNotifier final : public ToastNotifier {
 public:
  EmulatedNotifier(std::shared_ptr<ToastCenter> center, std::string app_id)
      : center_(std::move(center)), app_id_(std::move(app_id)) {}

  std::expected<void, PlatformError> show(ToastRequest request) override {
    if (auto failure = center_->failures.check("toasts.show", app_id_)) return std::unexpected(*failure);
    // The tag and group limits count UTF-16 units and, like the XML parse, are checked before the
    // id, so a bad request fails even under an id never set.
    if (base::utf8_to_utf16(request.tag).size() > kToastMaxTagLength)
      return std::unexpected(invalid("tag too long"));
    if (base::utf8_to_utf16(request.group).size() > kToastMaxTagLength)
      return std::unexpected(invalid("group too long"));
    auto content = read_toast(request.xml);
    if (!content) return std::unexpected(content.error());
    // Success here cannot be told apart from a shown toast by the caller; only shown() or
    // history() reveal that nothing was stored.
    if (!center_->process.was_set(app_id_)) return {};

    Entry entry{ShownToast{app_id_, std::move(request.tag), std::move(request.group), std::move(request.xml),
                           std::move(*content)},
                std::make_shared<Handlers>(
                    Handlers{std::move(request.on_activated), std::move(request.on_dismissed)})};
    // The replaced toast's handlers are released outside the lock: they may hold objects of the program
    // whose destruction takes locks of its own.
    std::vector<Entry> replaced;
    {
      auto history = center_->history.lock();
      // Only a non-empty tag replaces, so toasts without a tag pile up until the per-id limit;
      // stable_partition keeps the survivors in order, oldest first.
      if (!entry.toast.tag.empty()) {
        auto it = std::stable_partition(
            history->entries.begin(), history->entries.end(),
            [&](const Entry& old) { return !same_toast(old, app_id_, entry.toast.tag, entry.toast.group); });
        std::move(it, history->entries.end(), std::back_inserter(replaced));
        history->entries.erase(it, history->entries.end());
      }
      history->entries.push_back(std::move(entry));
      // The system keeps an application's latest toasts only: the oldest gives way.
      const auto of_this_app = [&](const Entry& old) { return old.toast.app_id == app_id_; };
      // Counted after the push: with kToastHistoryPerApp at 20, the 21st toast of one id drops
      // that id's oldest, and other ids' toasts are never trimmed by it.
      if (std::count_if(history->entries.begin(), history->entries.end(), of_this_app) >
          static_cast<std::ptrdiff_t>(kToastHistoryPerApp)) {
        auto oldest = std::find_if(history->entries.begin(), history->entries.end(), of_this_app);
        replaced.push_back(std::move(*oldest));
        history->entries.erase(oldest);
      }
    }
    return {};
  }

 private:
  std::shared_ptr<ToastCenter> center_;
  std::string app_id_;
};

// Takes the entries matching `match` out of the history, handing them back so that their handlers are
// released after the lock.
template <class Match>
std::vector<Entry> take_out(ToastCenter& center, Match match) {
  // The entries are handed to the caller; remove and remove_group discard them after this returns,
  // once the lock is gone.
  std::vector<Entry> taken;
  auto history = center.history.lock();
  auto it = std::stable_partition(history->entries.begin(), history->entries.end(),
                                  [&](const Entry& entry) { return !match(entry); });
  std::move(it, history->entries.end(), std::back_inserter(taken));
  history->entries.erase(it, history->entries.end());
  return taken;
}

}  // namespace

EmulatedToasts::EmulatedToasts(const EmulatedAppUserModelId& process)
    : center_(std::make_shared<ToastCenter>(process)) {}
EmulatedToasts::~EmulatedToasts() = default;

FailureSwitches& EmulatedToasts::failures() {
  return center_->failures;
}

std::expected<std::unique_ptr<ToastNotifier>, PlatformError> EmulatedToasts::notifier(
    std::string_view app_id) {
  if (auto failure = center_->failures.check("toasts.notifier", app_id)) return std::unexpected(*failure);
  if (app_id.empty()) return std::unexpected(invalid("empty application id"));
  return std::make_unique<EmulatedNotifier>(center_, std::string(app_id));
}

std::expected<void, PlatformError> EmulatedToasts::remove(std::string_view tag, std::string_view group,
                                                          std::string_view app_id) {
  if (auto failure = center_->failures.check("toasts.remove", app_id)) return std::unexpected(*failure);
  // Removing a toast that is not there is not an error.
  take_out(*center_, [&](const Entry& entry) { return same_toast(entry, app_id, tag, group); });
  return {};
}

std::expected<void, PlatformError> EmulatedToasts::remove_group(std::string_view group,
                                                                std::string_view app_id) {
  if (auto failure = center_->failures.check("toasts.remove_group", app_id)) return std::unexpected(*failure);
  // Every tag of the group under that id goes; the same group under another id stays.
  take_out(*center_,
           [&](const Entry& entry) { return entry.toast.app_id == app_id && entry.toast.group == group; });
  return {};
}

std::expected<std::vector<ToastHistoryEntry>, PlatformError> EmulatedToasts::history(
    std::string_view app_id) {
  if (auto failure = center_->failures.check("toasts.history", app_id)) return std::unexpected(*failure);
  std::vector<ToastHistoryEntry> entries;
  // Built from shown(), so an empty app_id lists every application's toasts, oldest first.
  for (const auto& toast : shown(app_id)) entries.push_back(ToastHistoryEntry{toast.tag, toast.group});
  return entries;
}

std::vector<ShownToast> EmulatedToasts::shown(std::string_view app_id) const {
  std::vector<ShownToast> toasts;
  auto history = center_->history.lock();
  for (const auto& entry : history->entries)
    if (app_id.empty() || entry.toast.app_id == app_id) toasts.push_back(entry.toast);
  return toasts;
}

std::optional<ShownToast> EmulatedToasts::find(const ToastRef& toast) const {
  auto history = center_->history.lock();
  for (const auto& entry : history->entries)
    if (same_toast(entry, toast.app_id, toast.tag, toast.group)) return entry.toast;
  return std::nullopt;
}

std::expected<void, PlatformError> EmulatedToasts::click_body(
    const ToastRef& toast, const std::map<std::string, std::string>& typed) {
  return activate(toast, nullptr, typed);
}

std::expected<void, PlatformError> EmulatedToasts::click_button(
    const ToastRef& toast, std::string_view button_content, const std::map<std::string, std::string>& typed) {
  std::string content(button_content);
  return activate(toast, &content, typed);
}

std::expected<void, PlatformError> EmulatedToasts::activate(const ToastRef& toast,
                                                            const std::string* button_content,
                                                            const std::map<std::string, std::string>& typed) {
  ToastActivatedArgs args;
  std::string activation_type;
  // Holds the clicked entry until the call ends, keeping its handlers alive for the callback and
  // destroying them outside the lock.
  std::vector<Entry> clicked;
  std::function<void(const std::string&)> launcher;
  {
    auto history = center_->history.lock();
    auto it = std::find_if(history->entries.begin(), history->entries.end(), [&](const Entry& entry) {
      return same_toast(entry, toast.app_id, toast.tag, toast.group);
    });
    if (it == history->entries.end()) return std::unexpected(no_such_toast(toast));
    const ToastContent& content = it->toast.content;
    // A button press takes the first button with exactly that content; the body takes the toast's
    // launch text and activation type.
    if (button_content) {
      auto button =
          std::find_if(content.buttons.begin(), content.buttons.end(),
                       [&](const ToastButton& candidate) { return candidate.content == *button_content; });
      if (button == content.buttons.end())
        return std::unexpected(PlatformError{PlatformErrorCode::not_found,
                                             "the toast has no button \"" + *button_content + "\"",
                                             kElementNotFound});
      args.arguments = button->arguments;
      activation_type = button->activation_type;
    } else {
      args.arguments = content.launch;
      activation_type = content.activation_type;
    }
    // Every typed id is checked before anything changes, so an unknown input fails with the toast
    // still in the history and no launch recorded.
    for (const auto& [id, value] : typed) {
      bool known = std::any_of(content.inputs.begin(), content.inputs.end(),
                               [&](const ToastInputField& input) { return input.id == id; });
      if (!known) return std::unexpected(invalid("the toast has no input \"" + id + "\""));
    }
    // Every input gets a value: inputs "reply" (default "") and "choice" (default "a") with typed
    // {reply: "hi"} give user_input {reply: "hi", choice: "a"}.
    for (const auto& input : content.inputs) {
      auto value = typed.find(input.id);
      args.user_input[input.id] = value != typed.end() ? value->second : input.default_input;
    }
    if (activation_type == "protocol") {
      history->protocol_launches.push_back(args.arguments);
      // The launcher is copied under the lock and called after it, so a concurrent
      // set_protocol_launcher cannot change it mid-call.
      launcher = history->protocol_launcher;
    }
    clicked.push_back(std::move(*it));
    history->entries.erase(it);
  }
  const auto& handlers = *clicked.front().handlers;
  // The launcher runs before the activation handler, both after the history lock is released, so
  // either may take that lock.
  call_on_system_thread([&] {
    if (launcher) launcher(args.arguments);
    if (handlers.on_activated) handlers.on_activated(args);
  });
  return {};
}

std::expected<void, PlatformError> EmulatedToasts::dismiss(const ToastRef& toast,
                                                           ToastDismissalReason reason) {
  // A copy of the shared_ptr, so the handlers stay valid for the callback whether or not the entry
  // stays in the history.
  std::shared_ptr<Handlers> handlers;
  std::vector<Entry> dismissed;
  {
    auto history = center_->history.lock();
    auto it = std::find_if(history->entries.begin(), history->entries.end(), [&](const Entry& entry) {
      return same_toast(entry, toast.app_id, toast.tag, toast.group);
    });
    if (it == history->entries.end()) return std::unexpected(no_such_toast(toast));
    handlers = it->handlers;
    // After timed_out the toast can still be clicked or dismissed; any other reason takes it out.
    if (reason != ToastDismissalReason::timed_out) {
      dismissed.push_back(std::move(*it));
      history->entries.erase(it);
    }
  }
  if (handlers->on_dismissed) call_on_system_thread([&] { handlers->on_dismissed(reason); });
  return {};
}

void EmulatedToasts::set_protocol_launcher(std::function<void(const std::string& uri)> launcher) {
  // Set under the history lock; a click that has already copied the launcher still calls the old
  // one.
  center_->history.lock()->protocol_launcher = std::move(launcher);
}

std::vector<std::string> EmulatedToasts::protocol_launches() const {
  // Returns a copy taken under the lock.
  return center_->history.lock()->protocol_launches;
}

}  // namespace quorvel::platform::emulated
