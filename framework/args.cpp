/*
 * Reads typed arguments of a command invocation from its JSON payload and builds the error
 * messages for bad ones. value() finds the member, read() checks its JSON type with a predicate
 * and converts it, and required() unwraps the result for readers that take no absent value; each
 * error is wrapped by invalid_args, which names the key and the command. member_text scans raw
 * object text for one member and returns its value text unparsed, stepping over the other members
 * with the skip helpers.
 */
#include "framework/args.hpp"

#include <cmath>

#include <fmt/format.h>

namespace quorvel::framework::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                     key);
}

// Describes the value found: -1 where a u32 is expected gives "invalid value: integer `-1`,
// expected u32", and "x" where a boolean is expected gives "invalid type: string \"x\", expected a
// boolean".
std::string mismatch(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = fmt::format("boolean `{}`", value.get<bool>());
      break;
    case Json::value_t::number_integer:
      found = fmt::format("integer `{}`", value.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      found = fmt::format("integer `{}`", value.get<uint64_t>());
      break;
    case Json::value_t::number_float:
      found = fmt::format("floating point `{}`", value.dump());
      break;
    case Json::value_t::string:
      found = fmt::format("string {}", value.dump());
      break;
    case Json::value_t::array:
      found = "a sequence";
      break;
    case Json::value_t::object:
      found = "a map";
      break;
    default:
      found = "a value";
      break;
  }
  // An integer given for a u32 has the right type and fails only on range, so the message says
  // "value"; a float such as 3.5 still says "type".
  const bool out_of_range = value.is_number_integer() && expected == "u32";
  return fmt::format("invalid {}: {}, expected {}", out_of_range ? "value" : "type", found, expected);
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

// From the opening quote to just past the closing one.
std::size_t skip_string(std::string_view text, std::size_t i) {
  // A backslash skips the next character, so an escaped quote does not end the string; an unclosed
  // string runs to the end of the text.
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// Returns the index just past one value: a string, a bracketed object or array, or a bare scalar.
// For "[1,2]}" it returns the index of the "}".
std::size_t skip_value(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return skip_string(text, i);
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      // Strings are skipped whole, so brackets inside them do not change the depth.
      if (c == '"') {
        i = skip_string(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < text.size() && !is_blank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  return i;
}

}  // namespace

// Returns nullopt when the text is not an object, the key is absent, or a colon is missing;
// otherwise it returns the value's text. The scan stops at the first member that does not start
// with a quote, such as the closing brace.
std::optional<std::string> member_text(std::string_view object_text, std::string_view key) {
  std::size_t i = skip_blanks(object_text, 0);
  if (i >= object_text.size() || object_text[i] != '{') return std::nullopt;
  i = skip_blanks(object_text, i + 1);
  std::optional<std::string> found;
  while (i < object_text.size() && object_text[i] == '"') {
    const std::size_t key_end = skip_string(object_text, i);
    // Keys may be written with escapes; compare what they say.
    const Json name = Json::parse(object_text.substr(i, key_end - i), nullptr, false);
    i = skip_blanks(object_text, key_end);
    if (i >= object_text.size() || object_text[i] != ':') return std::nullopt;
    i = skip_blanks(object_text, i + 1);
    const std::size_t value_end = skip_value(object_text, i);
    // A later duplicate of the key overwrites the earlier match, so the last one wins.
    if (name.is_string() && name.get_ref<const std::string&>() == key)
      found = std::string(object_text.substr(i, value_end - i));
    i = skip_blanks(object_text, value_end);
    if (i < object_text.size() && object_text[i] == ',') i = skip_blanks(object_text, i + 1);
  }
  return found;
}

// A bytes payload always fails. A missing member, or a payload that is not an object, gives null
// for optional keys and an error otherwise. An explicit null counts as absent only for optional
// keys; for required ones it is returned and then fails its type check in read().
std::expected<const Json*, std::string> value(const Invocation& call, std::string_view key, bool optional) {
  if (!call.payload.is_json)
    return std::unexpected(invalid_args(key, call.key, bytes_payload(call.key, key)));
  const Json& payload = call.payload.json;
  const std::string name(key);
  if (!payload.is_object() || !payload.contains(name)) {
    if (optional) return nullptr;
    return std::unexpected(invalid_args(key, call.key, missing_key(call.key, key)));
  }
  if (optional && payload.at(name).is_null()) return nullptr;
  return &payload.at(name);
}

namespace {

template <class T, class Check>
std::expected<std::optional<T>, std::string> read(const Invocation& call, std::string_view key, bool optional,
                                                  std::string_view expected, Check&& check) {
  auto found = value(call, key, optional);
  if (!found) return std::unexpected(found.error());
  // A null pointer means an absent optional value, returned as an empty optional.
  if (!*found) return std::optional<T>();
  const Json& v = **found;
  if (!check(v)) return std::unexpected(invalid_args(key, call.key, mismatch(v, expected)));
  return std::optional<T>(v.get<T>());
}

template <class T>
std::expected<T, std::string> required(std::expected<std::optional<T>, std::string> read) {
  if (!read) return std::unexpected(read.error());
  return std::move(**read);
}

}  // namespace

std::expected<std::string, std::string> text(const Invocation& call, std::string_view key) {
  return required(
      read<std::string>(call, key, false, "a string", [](const Json& v) { return v.is_string(); }));
}

std::expected<std::optional<std::string>, std::string> optional_text(const Invocation& call,
                                                                     std::string_view key) {
  return read<std::string>(call, key, true, "a string", [](const Json& v) { return v.is_string(); });
}

std::expected<bool, std::string> boolean(const Invocation& call, std::string_view key) {
  return required(read<bool>(call, key, false, "a boolean", [](const Json& v) { return v.is_boolean(); }));
}

std::expected<std::optional<bool>, std::string> optional_boolean(const Invocation& call,
                                                                 std::string_view key) {
  return read<bool>(call, key, true, "a boolean", [](const Json& v) { return v.is_boolean(); });
}

std::expected<double, std::string> f64(const Invocation& call, std::string_view key) {
  // Any JSON number is accepted, integers included; get<double> converts them.
  return required(read<double>(call, key, false, "f64", [](const Json& v) { return v.is_number(); }));
}

std::expected<uint32_t, std::string> u32(const Invocation& call, std::string_view key) {
  // Unsigned values up to 4294967295 and non-negative signed ones pass; 4294967296 gives "invalid
  // value: integer `4294967296`, expected u32".
  return required(read<uint32_t>(call, key, false, "u32", [](const Json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= 0xFFFFFFFFull;
    if (v.is_number_integer()) return v.get<int64_t>() >= 0 && v.get<int64_t>() <= 0xFFFFFFFFll;
    return false;
  }));
}

}  // namespace quorvel::framework::args
