/*
 * Reads notification records in two ways that must agree. item_deserialize and
 * item_action_deserialize go through declared base::json records and report what was wrong.
 * item_from_value walks a parsed value by hand and only answers yes or no. The hand-written
 * readers are templates instantiated for both the ordered and the plain JSON types.
 * item_action_kind supplies the kind the toast decisions compare, falling back to the id.
 */
#include "src/notify/item.hpp"

#include "base/json_record.hpp"

namespace quorvel::notify {

namespace {

namespace json = base::json;

// Built once, on first use; C++ initializes a function-local static only once, even with
// concurrent first calls.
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

// Its keys and their required, defaulted or optional status are repeated in optional_item, so a
// field added here must be added there too.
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

// Only a to z change; every other byte, UTF-8 sequences included, is copied unchanged.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The record's rules above, read straight from a parsed value: the path of every message of the event
// stream, where turning the value back into tokens for the description cost more than reading the item.
// A value holds no duplicate keys, so only types and presence decide; the tests hold both readers to the
// same answers.
template <class J>
bool read_text(const J& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.template get_ref<const std::string&>();
  return true;
}

// Null clears the field, as an absent key would leave it; any type other than string fails the
// whole record.
template <class J>
bool read_optional_text(const J& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.template get_ref<const std::string&>();
  return true;
}

// Unknown keys are skipped, and a wrong type on a known key stops the read at once. has_id is set
// only when id was a string, so {"label": "x"} fails.
template <class J>
bool read_action(const J& value, ItemAction& out) {
  if (!value.is_object()) return false;
  bool has_id = false;
  for (const auto& [name, member] : value.template get_ref<const typename J::object_t&>()) {
    const std::string_view key = name;
    bool ok = true;
    if (key == "id") {
      ok = has_id = read_text(member, out.id);
    } else if (key == "label") {
      ok = read_optional_text(member, out.label);
    } else if (key == "kind") {
      ok = read_optional_text(member, out.kind);
    } else if (key == "destructive") {
      ok = member.is_boolean();
      if (ok) out.destructive = member.template get<bool>();
    }
    if (!ok) return false;
  }
  return has_id;
}

template <class J>
bool read_actions(const J& value, std::vector<ItemAction>& out) {
  // Each action is added before it is read; on failure the partly filled vector is discarded with
  // the rejected record. An empty array gives no actions, and null fails because it is not an
  // array.
  if (!value.is_array()) return false;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!read_action(element, out.emplace_back())) return false;
  }
  return true;
}

template <class J>
bool read_custom_app(const J& value, std::optional<CustomAppRef>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Keys other than "name" are ignored. An object without a name still yields a CustomAppRef,
  // whose missing name means notify_toast_spec adds no prefix.
  if (!value.is_object()) return false;
  CustomAppRef app;
  for (const auto& [name, member] : value.template get_ref<const typename J::object_t&>()) {
    if (std::string_view(name) == "name" && !read_optional_text(member, app.name)) return false;
  }
  out = std::move(app);
  return true;
}

template <class J>
std::optional<Item> optional_item(const J& value) {
  // Starts from a default Item, so an absent category or sensitivity stays empty and absent
  // actions stay an empty list.
  if (!value.is_object()) return std::nullopt;
  Item item;
  bool has_id = false;
  for (const auto& [name, member] : value.template get_ref<const typename J::object_t&>()) {
    const std::string_view key = name;
    bool ok = true;
    // Fields read by read_text take only strings, so "id", "category" or "sensitivity" set to null
    // fails the record just as a number would.
    if (key == "id") {
      ok = has_id = read_text(member, item.id);
    } else if (key == "category") {
      ok = read_text(member, item.category);
    } else if (key == "sensitivity") {
      ok = read_text(member, item.sensitivity);
    } else if (key == "title") {
      ok = read_optional_text(member, item.title);
    } else if (key == "body") {
      ok = read_optional_text(member, item.body);
    } else if (key == "deepLink") {
      ok = read_optional_text(member, item.deep_link);
    } else if (key == "threadId") {
      ok = read_optional_text(member, item.thread_id);
    } else if (key == "actions") {
      ok = read_actions(member, item.actions);
    } else if (key == "createdAt") {
      ok = read_optional_text(member, item.created_at);
    } else if (key == "readAt") {
      ok = read_optional_text(member, item.read_at);
    } else if (key == "customApp") {
      ok = read_custom_app(member, item.custom_app);
    }
    if (!ok) return std::nullopt;
  }
  // The record must have carried an id; an empty string is accepted.
  if (!has_id) return std::nullopt;
  return item;
}

template <class J>
std::optional<std::string> string_of(const J& value) {
  // Null and every other type that is not a string give none; a string is copied.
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

// A missing kind falls back to the upper-cased id, so id "approve" gives "APPROVE". A kind that is
// present is returned exactly as sent, lower case included.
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
