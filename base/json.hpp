#pragma once

// Strict JSON reading.
//
// Text is read with nlohmann-json's SAX parser into a flat list of tokens, refusing what a lenient parser
// lets through: a byte-order mark, anything but white space after the value, nesting deeper than 128 levels.
// Integers keep their exact 64-bit value (signed or unsigned); only numbers with a fraction or an exponent,
// or beyond the 64-bit range, are floating point.
//
// Records are read by description, not by hand: a json::Record<T> names each field's key, the member it
// fills, whether it is required, optional (absent or null give nothing) or defaulted (absent keeps the
// member's own initial value), and how its value is read. Unknown keys are skipped; a known key given twice
// is an error, an unknown one given twice is not. The same description reads JSON text and an already parsed
// value.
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

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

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

 private:
  const Tape* tape_;
  std::size_t pos_ = 0;
};

JsonError data_error(std::string message);

template <class T>
using Result = std::expected<T, JsonError>;

// A reader turns the value at a cursor into a value_type.
template <class R>
concept Reader = requires(const R& reader, Cursor& cursor) {
  typename R::value_type;
  { reader.read(cursor) } -> std::same_as<Result<typename R::value_type>>;
};

// Scalars. Integers must be JSON integers in range (2.0 is not an integer); f64 takes any number.
struct TextReader {
  using value_type = std::string;
  Result<std::string> read(Cursor& cursor) const;
};
struct BoolReader {
  using value_type = bool;
  Result<bool> read(Cursor& cursor) const;
};
struct I64Reader {
  using value_type = int64_t;
  Result<int64_t> read(Cursor& cursor) const;
};
struct U64Reader {
  using value_type = uint64_t;
  Result<uint64_t> read(Cursor& cursor) const;
};
struct U32Reader {
  using value_type = uint32_t;
  Result<uint32_t> read(Cursor& cursor) const;
};
struct F64Reader {
  using value_type = double;
  Result<double> read(Cursor& cursor) const;
};
// Any value at all, as a document (duplicate keys: the last wins).
struct AnyReader {
  using value_type = OrderedJson;
  Result<OrderedJson> read(Cursor& cursor) const;
};

inline TextReader text() {
  return {};
}
inline BoolReader boolean() {
  return {};
}
inline I64Reader i64() {
  return {};
}
inline U64Reader u64() {
  return {};
}
inline U32Reader u32() {
  return {};
}
inline F64Reader f64() {
  return {};
}
inline AnyReader any() {
  return {};
}

// null gives nothing; any other value is read by the inner reader.
template <Reader R>
struct NullableReader {
  using value_type = std::optional<typename R::value_type>;
  R inner;
  Result<value_type> read(Cursor& cursor) const {
    if (cursor.kind() == TokenKind::null) {
      cursor.advance();
      return value_type{};
    }
    auto value = inner.read(cursor);
    if (!value) return std::unexpected(std::move(value.error()));
    return value_type{std::move(*value)};
  }
};
template <Reader R>
NullableReader<R> nullable(R inner) {
  return {std::move(inner)};
}

// A JSON array, each element read by the inner reader; the first bad element fails the list.
template <Reader R>
struct ListReader {
  using value_type = std::vector<typename R::value_type>;
  R inner;
  Result<value_type> read(Cursor& cursor) const {
    if (cursor.kind() != TokenKind::begin_array) return std::unexpected(cursor.invalid_type("a sequence"));
    cursor.advance();
    value_type out;
    while (cursor.kind() != TokenKind::end_array) {
      auto element = inner.read(cursor);
      if (!element) return std::unexpected(std::move(element.error()));
      out.push_back(std::move(*element));
    }
    cursor.advance();
    return out;
  }
};
template <Reader R>
ListReader<R> list(R inner) {
  return {std::move(inner)};
}

// Reads with the inner reader, then converts. `convert` returns either the new value or
// std::expected<value, std::string> whose error text becomes a data error.
template <class T, Reader R>
struct ConvertReader {
  using value_type = T;
  R inner;
  std::function<std::expected<T, std::string>(typename R::value_type)> convert;
  Result<T> read(Cursor& cursor) const {
    auto value = inner.read(cursor);
    if (!value) return std::unexpected(std::move(value.error()));
    auto converted = convert(std::move(*value));
    if (!converted) return std::unexpected(data_error(std::move(converted.error())));
    return std::move(*converted);
  }
};
template <Reader R, class F>
auto convert(R inner, F function) {
  using In = typename R::value_type;
  using Out = std::invoke_result_t<const F&, In>;
  if constexpr (requires(Out out) {
                  out.has_value();
                  out.error();
                }) {
    using T = typename Out::value_type;
    return ConvertReader<T, R>{std::move(inner), [function](In in) -> std::expected<T, std::string> {
                                 return function(std::move(in));
                               }};
  } else {
    return ConvertReader<Out, R>{std::move(inner), [function](In in) -> std::expected<Out, std::string> {
                                   return function(std::move(in));
                                 }};
  }
}

// Alternatives told apart by shape alone: each reader is tried in order on the same value and the first that
// succeeds gives the result; when none does, "data did not match any variant of untagged enum <name>".
template <class T>
class Untagged {
 public:
  using value_type = T;
  explicit Untagged(std::string name) : name_(std::move(name)) {}

  template <Reader R>
  Untagged& variant(R reader) {
    static_assert(std::is_constructible_v<T, typename R::value_type>, "the variant's value must make a T");
    variants_.push_back([reader = std::move(reader)](Cursor& cursor) -> Result<T> {
      auto value = reader.read(cursor);
      if (!value) return std::unexpected(std::move(value.error()));
      return T(std::move(*value));
    });
    return *this;
  }

  Result<T> read(Cursor& cursor) const {
    const std::size_t start = cursor.position();
    for (const auto& variant : variants_) {
      cursor.rewind(start);
      if (auto value = variant(cursor)) return value;
    }
    cursor.rewind(start);
    cursor.skip_value();
    return std::unexpected(data_error("data did not match any variant of untagged enum " + name_));
  }

 private:
  std::string name_;
  std::vector<std::function<Result<T>(Cursor&)>> variants_;
};
template <class T, Reader... Rs>
Untagged<T> untagged(std::string name, Rs... readers) {
  Untagged<T> out(std::move(name));
  (out.variant(std::move(readers)), ...);
  return out;
}

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};
template <class M>
struct is_vector : std::false_type {};
template <class M>
struct is_vector<std::vector<M>> : std::true_type {};

// The reader a member type implies: std::string, bool, int64_t, uint64_t, uint32_t, double, OrderedJson,
// std::optional<M> (nullable) and std::vector<M> (list) of those.
template <class M>
auto reader_for() {
  if constexpr (std::same_as<M, std::string>)
    return text();
  else if constexpr (std::same_as<M, bool>)
    return boolean();
  else if constexpr (std::same_as<M, int64_t>)
    return i64();
  else if constexpr (std::same_as<M, uint64_t>)
    return u64();
  else if constexpr (std::same_as<M, uint32_t>)
    return u32();
  else if constexpr (std::same_as<M, double>)
    return f64();
  else if constexpr (std::same_as<M, OrderedJson>)
    return any();
  else if constexpr (is_optional<M>::value)
    return nullable(reader_for<typename M::value_type>());
  else if constexpr (is_vector<M>::value)
    return list(reader_for<typename M::value_type>());
  else
    static_assert(sizeof(M) == 0, "no reader for this member type: pass one");
}

// A record read from a JSON object (and, after accept_array(), also from an array of its field values in the
// order the fields were described). T must be default-constructible: fields that are absent keep the value
// T{} gave them.
template <class T>
class Record {
 public:
  using value_type = T;
  explicit Record(std::string name) : name_(std::move(name)) {}

  // Missing: "missing field `key`".
  template <class M, Reader R = decltype(reader_for<M>())>
  Record& required(std::string key, M T::*member, R reader = reader_for<M>()) {
    return add(std::move(key), Presence::required, member, std::move(reader));
  }
  // Absent or null: std::nullopt.
  template <class M, Reader R = decltype(reader_for<M>())>
  Record& optional(std::string key, std::optional<M> T::*member, R reader = reader_for<M>()) {
    return add(std::move(key), Presence::optional, member, nullable(std::move(reader)));
  }
  // Absent: the member keeps its initial value. Present: read as given (null is an error unless the reader
  // takes it, as a std::optional member's does).
  template <class M, Reader R = decltype(reader_for<M>())>
  Record& defaulted(std::string key, M T::*member, R reader = reader_for<M>()) {
    return add(std::move(key), Presence::defaulted, member, std::move(reader));
  }
  Record& accept_array() {
    accept_array_ = true;
    return *this;
  }

  Result<T> read(Cursor& cursor) const {
    if (cursor.kind() == TokenKind::begin_object) return read_object(cursor);
    if (accept_array_ && cursor.kind() == TokenKind::begin_array) return read_array(cursor);
    return std::unexpected(cursor.invalid_type("struct " + name_));
  }

 private:
  enum class Presence { required, optional, defaulted };
  struct Field {
    std::string key;
    Presence presence;
    std::function<Result<void>(Cursor&, T&)> read;
  };

  template <class M, Reader R>
  Record& add(std::string key, Presence presence, M T::*member, R reader) {
    static_assert(std::is_assignable_v<M&, typename R::value_type>, "the reader's value must fit the member");
    fields_.push_back(
        {std::move(key), presence, [member, reader = std::move(reader)](Cursor& cursor, T& out) {
           auto value = reader.read(cursor);
           if (!value) return Result<void>(std::unexpected(std::move(value.error())));
           out.*member = std::move(*value);
           return Result<void>();
         }});
    return *this;
  }

  Result<T> read_object(Cursor& cursor) const {
    T out{};
    std::vector<bool> seen(fields_.size(), false);
    cursor.advance();
    while (cursor.kind() == TokenKind::key) {
      const std::string& key = cursor.peek().text;
      std::size_t index = 0;
      while (index < fields_.size() && fields_[index].key != key) ++index;
      cursor.advance();
      if (index == fields_.size()) {
        cursor.skip_value();
        continue;
      }
      if (seen[index]) return std::unexpected(data_error("duplicate field `" + fields_[index].key + "`"));
      seen[index] = true;
      if (auto read = fields_[index].read(cursor, out); !read)
        return std::unexpected(std::move(read.error()));
    }
    cursor.advance();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required) {
        return std::unexpected(data_error("missing field `" + fields_[i].key + "`"));
      }
    }
    return out;
  }

  Result<T> read_array(Cursor& cursor) const {
    T out{};
    cursor.advance();
    std::size_t count = 0;
    for (const auto& field : fields_) {
      if (cursor.kind() == TokenKind::end_array) {
        if (field.presence == Presence::defaulted) continue;
        return std::unexpected(data_error("invalid length " + std::to_string(count) + ", expected struct " +
                                          name_ + " with " + std::to_string(fields_.size()) + " elements"));
      }
      if (auto read = field.read(cursor, out); !read) return std::unexpected(std::move(read.error()));
      ++count;
    }
    if (cursor.kind() != TokenKind::end_array) {
      while (cursor.kind() != TokenKind::end_array) {
        cursor.skip_value();
        ++count;
      }
      return std::unexpected(
          data_error("invalid length " + std::to_string(count) + ", expected fewer elements in array"));
    }
    cursor.advance();
    return out;
  }

  std::string name_;
  std::vector<Field> fields_;
  bool accept_array_ = false;
};

// Reads one document of text with `reader` (strict parsing, then the description's rules).
template <Reader R>
Result<typename R::value_type> read(std::string_view text, const R& reader) {
  auto tape = tokenize(text);
  if (!tape) return std::unexpected(std::move(tape.error()));
  Cursor cursor(*tape);
  return reader.read(cursor);
}

// Reads an already parsed value with `reader` (a command's argument, a reply body). Duplicate keys were
// already merged by the parse that made the value.
template <Reader R>
Result<typename R::value_type> read_value(const OrderedJson& value, const R& reader) {
  const Tape tape = tokenize(value);
  Cursor cursor(tape);
  return reader.read(cursor);
}
template <Reader R>
Result<typename R::value_type> read_value(const Json& value, const R& reader) {
  const Tape tape = tokenize(value);
  Cursor cursor(tape);
  return reader.read(cursor);
}

}  // namespace json
}  // namespace quorvel::base
