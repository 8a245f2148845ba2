#pragma once

// Strict JSON reading.
//
// Text is read with nlohmann-json's SAX parser into a flat list of tokens, refusing what a lenient parser
// lets through: a byte-order mark, anything but white space after the value, nesting deeper than 128 levels.
// Integers keep their exact 64-bit value (signed or unsigned); only numbers with a fraction or an exponent,
// or beyond the 64-bit range, are floating point.
//
// Records are read by description with json::Record (base/json_record.hpp), built on the tokens and the
// cursor declared here.
//
// Error texts follow one house style, so that callers and the web UI see the same wording everywhere:
//   missing field `email`                    duplicate field `email`
//   invalid type: integer `5`, expected a string
//   invalid value: integer `-1`, expected u64
//   data did not match any variant of untagged enum IdValue
//   invalid length 4, expected struct SessionInfo with 6 elements
// JsonError::message never carries a position; for syntax errors in text the position is kept apart
// (line, column) and describe() appends " at line L column C".
//
// Writing: Json (nlohmann::json) sorts object keys and is for the objects the program assembles key by key
// (request bodies, stream messages, event payloads); OrderedJson keeps insertion order and is for records
// written from a type, in the order of their fields.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// An optional value as JSON: the value, or null when it is absent.
template <class J = OrderedJson, class T>
J json_or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

enum class JsonErrorKind {
  syntax,  // malformed text, trailing characters, a byte-order mark, too deep
  eof,     // the text ended inside a value
  data,    // well-formed JSON of the wrong shape for the record
};

struct JsonError {
  JsonErrorKind kind = JsonErrorKind::data;
  std::string message;
  // 1-based position of a syntax or end-of-input error in the text; 0 when there is none.
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when the position is known.
  std::string describe() const;
};

// Parses a whole document strictly (rules above). Duplicate keys: the last value wins, at the position of the
// first. Thread-safe.
std::expected<OrderedJson, JsonError> json_parse_ordered(std::string_view text);
std::expected<Json, JsonError> json_parse(std::string_view text);

// The value's text exactly as `value.dump()` writes it (and, like it, throwing on a string that is not
// UTF-8), written faster.
std::string json_dump(const OrderedJson& value);

// How a string is shown inside an error or debug text: quoted, with quotes, backslashes and control
// characters escaped ("a\"b\n").
std::string debug_quoted(std::string_view text);

// The shortest text that reads back as the same double, with ".0" on whole numbers and an exponent outside
// 1e-5 .. 1e16 ("1.5", "2.0", "1e16", "1e-7", "-0.0"); "NaN", "inf" and "-inf" for the others.
std::string json_float_text(double value);

namespace json {

enum class TokenKind : uint8_t {
  null,
  boolean,
  signed_integer,    // negative integers only, when read from text
  unsigned_integer,  // non-negative integers
  floating,
  string,
  begin_object,
  key,
  end_object,
  begin_array,
  end_array,
};

struct Token {
  TokenKind kind = TokenKind::null;
  bool boolean = false;
  int64_t signed_integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text;     // string and key
  std::size_t end = 0;  // begin_object, begin_array: index just past the matching end token
};

using Tape = std::vector<Token>;

// Turns text into tokens, applying every strictness rule above.
std::expected<Tape, JsonError> tokenize(std::string_view text);
Tape tokenize(const OrderedJson& value);
Tape tokenize(const Json& value);

// A position in a tape. Readers consume exactly one value on success; after a failure the position is left
// wherever the failure was met (untagged enums rewind it themselves).
class Cursor {
 public:
  explicit Cursor(const Tape& tape) : tape_(&tape) {}

  const Token& peek() const { return (*tape_)[pos_]; }
  TokenKind kind() const { return peek().kind; }
  void advance() { ++pos_; }
  // Moves past the whole value at the cursor.
  void skip_value();
  std::size_t position() const { return pos_; }
  void rewind(std::size_t position) { pos_ = position; }

  // "invalid type: <the value at the cursor>, expected <expected>".
  JsonError invalid_type(std::string_view expected) const;
  // "invalid value: <the value at the cursor>, expected <expected>".
  JsonError invalid_value(std::string_view expected) const;
  // The value at the cursor as a document (duplicate keys: the last wins); moves past it.
  OrderedJson take_document();

 private:
  const Tape* tape_;
  std::size_t pos_ = 0;
};

JsonError data_error(std::string message);

template <class T>
using Result = std::expected<T, JsonError>;

}  // namespace json
}  // namespace quorvel::base
