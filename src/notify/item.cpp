#include "src/notify/item.hpp"

#include "base/json_record.hpp"

namespace quorvel::notify {

namespace {

namespace json = base::json;

const auto& action_record() {
  static const auto record = json::Record<ItemAction>("ItemAction")
                                 .required("id", &ItemAction::id)
                                 .optional("label", &ItemAction::label)
                                 .optional("kind", &ItemAction::kind)
                                 .defaulted("destructive", &ItemAction::destructive);
  return record;
}

const auto& custom_app_record() {
  static const auto record = json::Record<CustomAppRef>("CustomAppRef").optional("name", &CustomAppRef::name);
  return record;
}

const auto& item_record() {
  static const auto record = json::Record<Item>("Item")
                                 .required("id", &Item::id)
                                 .defaulted("category", &Item::category)
                                 .defaulted("sensitivity", &Item::sensitivity)
                                 .optional("title", &Item::title)
                                 .optional("body", &Item::body)
                                 .optional("deepLink", &Item::deep_link)
                                 .optional("threadId", &Item::thread_id)
                                 .defaulted("actions", &Item::actions, json::list(action_record()))
                                 .optional("createdAt", &Item::created_at)
                                 .optional("readAt", &Item::read_at)
                                 .optional("customApp", &Item::custom_app, custom_app_record());
  return record;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

template <class J>
std::optional<Item> optional_item(const J& value) {
  auto item = item_deserialize(value);
  if (!item) return std::nullopt;
  return std::move(*item);
}

template <class J>
std::optional<std::string> string_of(const J& value) {
  if (!value.is_string()) return std::nullopt;
  return value.template get<std::string>();
}

}  // namespace

json::Result<Item> item_deserialize(const base::OrderedJson& value) {
  return json::read_value(value, item_record());
}

json::Result<Item> item_deserialize(const base::Json& value) {
  return json::read_value(value, item_record());
}

json::Result<ItemAction> item_action_deserialize(const base::OrderedJson& value) {
  return json::read_value(value, action_record());
}

std::optional<Item> item_from_value(const base::OrderedJson& value) {
  return optional_item(value);
}

std::optional<Item> item_from_value(const base::Json& value) {
  return optional_item(value);
}

std::string item_action_kind(const ItemAction& action) {
  if (action.kind) return *action.kind;
  return ascii_upper(action.id);
}

std::optional<std::string> json_value_as_string(const base::OrderedJson& value) {
  return string_of(value);
}

std::optional<std::string> json_value_as_string(const base::Json& value) {
  return string_of(value);
}

}  // namespace quorvel::notify
