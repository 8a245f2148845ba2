#pragma once

// Reading command arguments from a call's payload, with the framework's error texts: a call whose argument
// cannot be read fails with the JSON string
//   invalid args `<key>` for command `<command>`: <reason>
// where the reason names a missing key, a bytes payload where a value was expected, or the type mismatch.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/bridge.hpp"

namespace quorvel::framework::args {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

// The JSON value under `key`: the invalid-args text when the payload is raw bytes or the key is missing
// (`optional`: a missing key or null gives nullptr).
std::expected<const Json*, std::string> value(const Invocation& call, std::string_view key,
                                              bool optional = false);

// Typed readers. Numbers: u32 takes whole numbers 0..4294967295 only; f64 any number.
std::expected<std::string, std::string> text(const Invocation& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_text(const Invocation& call,
                                                                     std::string_view key);
std::expected<bool, std::string> boolean(const Invocation& call, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_boolean(const Invocation& call,
                                                                 std::string_view key);
std::expected<double, std::string> f64(const Invocation& call, std::string_view key);
std::expected<uint32_t, std::string> u32(const Invocation& call, std::string_view key);

// The text of the member `key` of the JSON object `object_text`, exactly as written (the last one when the
// key is repeated); none when the text is not an object or has no such member. The text must be valid JSON
// (the bridge parsed it before any handler runs). For readers that must see what a parse would merge.
std::optional<std::string> member_text(std::string_view object_text, std::string_view key);

// The mismatch description for a value that is not of the expected kind ("a string", "u32", ...).
std::string mismatch(const Json& value, std::string_view expected);

}  // namespace quorvel::framework::args
