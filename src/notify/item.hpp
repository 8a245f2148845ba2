#pragma once

// The service's notification record, as it arrives on the event stream and in the inbox reply. Reading is
// strict: a record without "id", or with any known key holding a value of the wrong type, is rejected whole
// (null counts as absent only for the optional fields). Unknown keys are ignored. A rejected record is
// dropped by its caller without a log line.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace quorvel::notify {

// Categories the program tells apart; any other text is an ordinary notification.
inline constexpr std::string_view kCategoryChatMessage = "CHAT_MESSAGE";
inline constexpr std::string_view kCategoryMention = "MENTION";
inline constexpr std::string_view kCategorySmsReceived = "SMS_RECEIVED";
inline constexpr std::string_view kCategoryVoicemail = "VOICEMAIL";
inline constexpr std::string_view kCategoryIncomingCall = "INCOMING_CALL";
inline constexpr std::string_view kCategoryMeetingStarting = "MEETING_STARTING";
inline constexpr std::string_view kCategoryApprovalRequested = "APPROVAL_REQUESTED";
inline constexpr std::string_view kCategorySecurity = "SECURITY";
inline constexpr std::string_view kCategorySystem = "SYSTEM";
inline constexpr std::string_view kCategoryBilling = "BILLING";
inline constexpr std::string_view kCategoryAgentRunCompleted = "AGENT_RUN_COMPLETED";
inline constexpr std::string_view kCategoryCustomApp = "CUSTOM_APP";

// Action kinds the program recognises (item_action_kind).
inline constexpr std::string_view kActionReply = "REPLY";
inline constexpr std::string_view kActionSnooze = "SNOOZE";
inline constexpr std::string_view kActionApprove = "APPROVE";
inline constexpr std::string_view kActionReject = "REJECT";

struct ItemAction {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> kind;
  bool destructive = false;
  friend bool operator==(const ItemAction&, const ItemAction&) = default;
};

struct CustomAppRef {
  std::optional<std::string> name;
  friend bool operator==(const CustomAppRef&, const CustomAppRef&) = default;
};

struct Item {
  std::string id;
  // Compared exactly, case-sensitively; empty when absent.
  std::string category;
  // "SENSITIVE" in any letter case hides title and body in toasts; empty when absent.
  std::string sensitivity;
  std::optional<std::string> title;
  std::optional<std::string> body;
  // A route of the web UI, possibly with a query.
  std::optional<std::string> deep_link;
  std::optional<std::string> thread_id;
  std::vector<ItemAction> actions;
  // UTC "YYYY-MM-DDTHH:MM:SSZ".
  std::optional<std::string> created_at;
  std::optional<std::string> read_at;
  std::optional<CustomAppRef> custom_app;
  friend bool operator==(const Item&, const Item&) = default;
};

// The readers with the rules above; the error says what was wrong.
base::json::Result<Item> item_deserialize(const base::OrderedJson& value);
base::json::Result<Item> item_deserialize(const base::Json& value);
base::json::Result<ItemAction> item_action_deserialize(const base::OrderedJson& value);

// The Item of `value`; none when it is not an acceptable record.
std::optional<Item> item_from_value(const base::OrderedJson& value);
std::optional<Item> item_from_value(const base::Json& value);

// The action's "kind" exactly as sent when present; otherwise its id with the ASCII letters upper-cased.
std::string item_action_kind(const ItemAction& action);

// A copy of a JSON string; none for every other type.
std::optional<std::string> json_value_as_string(const base::OrderedJson& value);
std::optional<std::string> json_value_as_string(const base::Json& value);

}  // namespace quorvel::notify
