#pragma once

// Whether a notification becomes a toast, and which toast: title and body, buttons, sound and tag.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "src/notify/item.hpp"
#include "src/notify/toast.hpp"

namespace quorvel::notify {

// A conversation's notifications within this long of its first fold into one summary toast.
inline constexpr auto kBurstWindow = std::chrono::seconds(10);

// The toast decision: notifications on (runtime configuration, the user's opt-in, no pause), the category
// not muted, no call while the web UI's voice client is registered, and no focused window showing the same
// route or conversation. Any thread; takes the locks it reads one at a time.
bool notify_should_toast(const framework::App& app, const Item& item);

// The toast of one notification; a sensitive one shows only its category's default title. Pure.
ToastSpec notify_toast_spec(const Item& item);

// The title of a category's notifications that carry none of their own.
std::string notify_default_title(std::string_view category);

// Answer, and Decline in the critical style.
std::vector<ToastAction> notify_call_actions();

// The buttons of an approval request: one per item action of the kind "APPROVE" or "REJECT", in the item's
// order; a missing label is the id with its first character upper-cased.
std::vector<ToastAction> notify_approval_actions(const Item& item);

}  // namespace quorvel::notify
