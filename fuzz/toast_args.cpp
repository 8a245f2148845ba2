// Toast activation arguments: what a click on a toast's button hands back (the action's arguments attribute,
// read from the toast document as the system reads it) names the action and the notification it was made
// for, and any arguments text reads the same once written back. Any text that is UTF-8 makes a document the
// system loads: the characters XML cannot hold are dropped, never the toast.

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>

#include "base/text.hpp"
#include "base/url.hpp"
#include "fuzz/check.hpp"
#include "platform/emulated/toast_xml.hpp"
#include "src/notify/toast.hpp"

using namespace quorvel;

namespace {

// Text of the service's JSON: valid UTF-8.
bool xml_text(std::string_view text) {
  return base::is_valid_utf8(text);
}

notify::ToastSpec toast_from(FuzzedDataProvider& in) {
  notify::ToastSpec toast;
  toast.tag = "0123456789abcdef";
  toast.title = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) toast.body = in.ConsumeRandomLengthString(64);
  if (in.ConsumeBool()) toast.notification_id = in.ConsumeRandomLengthString(40);
  toast.is_call = in.ConsumeBool();
  const int actions = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < actions; ++i) {
    notify::ToastAction action;
    action.id = in.ConsumeRandomLengthString(16);
    action.label = in.ConsumeRandomLengthString(16);
    action.destructive = in.ConsumeBool();
    action.kind = static_cast<notify::ToastActionKind>(in.ConsumeIntegralInRange(0, 5));
    toast.actions.push_back(std::move(action));
  }
  return toast;
}

bool every_text_fits(const notify::ToastSpec& toast) {
  if (!xml_text(toast.title) || !xml_text(toast.body.value_or("")) ||
      !xml_text(toast.notification_id.value_or("")))
    return false;
  for (const auto& action : toast.actions) {
    if (!xml_text(action.id) || !xml_text(action.label)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // Any arguments text: the pairs it gives, written back, give the same pairs; a click with it starts an
  // action exactly when it is not a body click, and the action names the last "a" and "n".
  const std::string text(fuzz::text_of(data, size));
  const auto pairs = base::form_pairs(text);
  FUZZ_CHECK(base::form_pairs(base::form_join(pairs)) == pairs);
  const auto activation = notify::toast_activation_parse(text, {{"reply", text}});
  FUZZ_CHECK(activation.has_value() == !(text.empty() || text.starts_with("quorvel://")));
  if (activation) {
    const auto map = base::form_map(text);
    FUZZ_CHECK(activation->action_id == (map.contains("a") ? std::optional(map.at("a")) : std::nullopt));
    FUZZ_CHECK(activation->notification_id ==
               (map.contains("n") ? std::optional(map.at("n")) : std::nullopt));
    FUZZ_CHECK(activation->reply_text == text);
  }

  FuzzedDataProvider in(data, size);
  const notify::ToastSpec toast = toast_from(in);
  if (!every_text_fits(toast)) return 0;
  auto content = platform::emulated::read_toast(notify::toast_xml(toast));
  FUZZ_CHECK(content.has_value());

  std::size_t button = 0;
  for (const auto& action : toast.actions) {
    if (!notify::toast_action_is_button(action)) continue;
    FUZZ_CHECK(button < content->buttons.size());
    const auto args = base::form_map(content->buttons[button].arguments);
    FUZZ_CHECK(args.contains("a") && args.at("a") == action.id);
    FUZZ_CHECK(args.contains("n") == toast.notification_id.has_value());
    if (toast.notification_id) FUZZ_CHECK(args.at("n") == *toast.notification_id);
    const auto clicked = notify::toast_activation_parse(content->buttons[button].arguments, {});
    FUZZ_CHECK(clicked && clicked->action_id == action.id &&
               clicked->notification_id == toast.notification_id);
    ++button;
  }
  FUZZ_CHECK(button == content->buttons.size());
  return 0;
}
