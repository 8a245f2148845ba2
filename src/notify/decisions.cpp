/*
 * Decides whether an Item becomes a toast and builds its ToastSpec. notify_should_toast applies
 * its gates in order, each taking its lock briefly: the runtime switch, pause, opt-in, a call
 * while the voice client is registered, a muted category, and a focused window on the same route
 * or conversation. notify_toast_spec picks the title and body, and set_actions_and_sound chooses
 * buttons and sound by category. notify_call_actions and notify_approval_actions also supply the
 * buttons for call and approval toasts.
 */
#include "src/notify/decisions.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "src/notify/notify_state.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::notify {

namespace {

// Lengths must match, since std::equal gets both ends. Only ASCII letters fold, so "sensitive"
// matches "SENSITIVE" and all other bytes must be identical.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// "/chat/42?m=7" gives "/chat/42"; a route without "?" is returned whole.
std::string_view before_query(std::string_view route) {
  return route.substr(0, route.find('?'));
}

// `text` with its first character upper-cased the full Unicode way (one character may become several).
std::string upper_first(std::string_view text) {
  // Empty text stays empty. When the first UTF-8 sequence is malformed, U8_NEXT reports a negative
  // code point and the text is returned unchanged.
  if (text.empty()) return {};
  int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), end, static_cast<int32_t>(text.size()), c);
  if (c < 0) return std::string(text);
  UChar one[2];
  int32_t one_length = 0;
  // One code point needs at most two UTF-16 units, so the two-unit buffer is enough for the
  // unchecked append.
  U16_APPEND_UNSAFE(one, one_length, c);
  UChar upper[8];
  UErrorCode status = U_ZERO_ERROR;
  // The eight-unit buffer leaves room for expansions such as "ß" to "SS". The empty locale name
  // selects root rules, and any failure returns the text unchanged.
  const int32_t upper_length = u_strToUpper(upper, 8, one, one_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  char utf8[32];
  int32_t utf8_length = 0;
  u_strToUTF8(utf8, sizeof utf8, &utf8_length, upper, upper_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Joins the upper-cased character with the bytes after the first character: "approve" gives
  // "Approve".
  return std::string(utf8, static_cast<std::size_t>(utf8_length)) + std::string(text.substr(end));
}

// The id of the item's first action of `kind`, else `fallback`.
std::string action_id_of_kind(const Item& item, std::string_view kind, std::string_view fallback) {
  for (const auto& action : item.actions)
    if (item_action_kind(action) == kind) return action.id;
  return std::string(fallback);
}

ToastAction open_action(std::string label = "Open") {
  return {"open", std::move(label), false, ToastActionKind::open};
}

// The sound is standard unless a branch changes it. Chat and mention get Reply and Open; calls get
// the call buttons and the ring; meetings get Join and Snooze. Approvals get their approve and
// reject buttons, or Open when the item has none. Everything else gets Open, silent for system,
// billing, security and completed agent runs.
void set_actions_and_sound(const Item& item, ToastSpec& toast) {
  const std::string_view category = item.category;
  toast.audio = ToastAudio::standard;
  if (category == kCategoryChatMessage || category == kCategoryMention) {
    // The Reply button uses the id of the item's first REPLY action, or "reply" when the item has
    // none.
    toast.actions = {{action_id_of_kind(item, kActionReply, "reply"), "Reply", false, ToastActionKind::reply},
                     open_action()};
  } else if (category == kCategoryIncomingCall) {
    toast.actions = notify_call_actions();
    toast.audio = ToastAudio::call;
  } else if (category == kCategoryMeetingStarting) {
    toast.actions = {
        open_action("Join"),
        {action_id_of_kind(item, kActionSnooze, "snooze"), "Snooze", false, ToastActionKind::snooze}};
  } else if (category == kCategoryApprovalRequested) {
    toast.actions = notify_approval_actions(item);
    if (toast.actions.empty()) toast.actions = {open_action()};
  } else {
    toast.actions = {open_action()};
    if (category == kCategorySystem || category == kCategoryBilling || category == kCategorySecurity ||
        category == kCategoryAgentRunCompleted)
      toast.audio = ToastAudio::silent;
  }
}

// Any focused window that shows the item's link (queries ignored) or the item's conversation
// suppresses the toast; unfocused windows never do. The focus lock is held for the whole scan.
bool focused_on_the_same_place(NotifyState& state, const Item& item) {
  auto focus = state.focus.lock();
  for (const auto& [label, entry] : *focus) {
    if (!entry.focused) continue;
    if (item.deep_link && before_query(*item.deep_link) == before_query(entry.route)) return true;
    if (item.thread_id && entry.thread_id && *item.thread_id == *entry.thread_id) return true;
  }
  return false;
}

}  // namespace

bool notify_should_toast(const framework::App& app, const Item& item) {
  auto& config = app.state<ConfigState>();
  // The three settings are read where they lie: a copy of the configuration or of the preferences would
  // cost more than the rest of the decision.
  if (!config.config.read()->notifications_enabled) return false;
  if (prefs_notifications_paused(config)) return false;
  {
    auto prefs = config.prefs.lock();
    // An explicit opt-in choice decides; until one is made, a finished first run counts as opted
    // in.
    if (!prefs->notifications_opted_in.value_or(prefs->first_run_done)) return false;
  }
  // A registered voice client suppresses only call toasts; other categories go on to the remaining
  // checks.
  if (item.category == kCategoryIncomingCall && app.state<windows::WindowsState>().voice_registered.load())
    return false;
  auto& state = app.state<NotifyState>();
  if (string_set_contains(state.prefs.lock()->muted, item.category)) return false;
  return !focused_on_the_same_place(state, item);
}

ToastSpec notify_toast_spec(const Item& item) {
  ToastSpec toast;
  // "SENSITIVE" in any letter case hides title and body; any other text, the empty one included,
  // shows them.
  const bool sensitive = ascii_iequals(item.sensitivity, "SENSITIVE");
  // An empty title counts as none, so "" falls back to the category's default title.
  toast.title =
      !sensitive && item.title && !item.title->empty() ? *item.title : notify_default_title(item.category);
  // The prefix applies even to a default or sensitive title: name "Deploy" and title "Done" give
  // "Deploy: Done".
  if (item.category == kCategoryCustomApp && item.custom_app && item.custom_app->name)
    toast.title = fmt::format("{}: {}", *item.custom_app->name, toast.title);
  if (!sensitive && item.body && !item.body->empty()) toast.body = *item.body;
  set_actions_and_sound(item, toast);
  // The tag comes from the item id, so every toast of one item carries the same tag.
  toast.tag = toast_tag(item.id);
  toast.notification_id = item.id;
  toast.is_call = item.category == kCategoryIncomingCall;
  return toast;
}

std::string notify_default_title(std::string_view category) {
  if (category == kCategoryMention) return "You were mentioned";
  if (category == kCategoryVoicemail) return "New voicemail";
  if (category == kCategoryApprovalRequested) return "New approval request";
  if (category == kCategorySecurity) return "Security alert";
  if (category == kCategoryChatMessage) return "New message";
  if (category == kCategorySmsReceived) return "New text message";
  if (category == kCategoryIncomingCall) return "Incoming call";
  return "New notification";
}

std::vector<ToastAction> notify_call_actions() {
  return {{"call-answer", "Answer", false, ToastActionKind::answer},
          {"call-decline", "Decline", true, ToastActionKind::decline}};
}

// Kinds come from item_action_kind, so an id "reject" without a kind still counts. A reject button
// is always destructive; an approve button only when the item marks it so. Other kinds are
// skipped, so the list is empty when none qualify.
std::vector<ToastAction> notify_approval_actions(const Item& item) {
  std::vector<ToastAction> actions;
  for (const auto& action : item.actions) {
    const std::string kind = item_action_kind(action);
    if (kind != kActionApprove && kind != kActionReject) continue;
    actions.push_back({action.id, action.label ? *action.label : upper_first(action.id),
                       action.destructive || kind == kActionReject, ToastActionKind::plain});
  }
  return actions;
}

}  // namespace quorvel::notify
