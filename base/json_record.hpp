#pragma once

// Typed reading of JSON records by description.
//
// A json::Record<T> names each field's key, the member it fills, whether it is required, optional (absent or
// null give nothing) or defaulted (absent keeps the member's own initial value), and how its value is read
// (deduced from the member's type, or given). Unknown keys are skipped; a known key given twice is an error,
// an unknown one given twice is not. The same description reads JSON text (json::read, with the strict rules
// of base/json.hpp) and an already parsed value (json::read_value). Descriptions are immutable once built and
// may be shared by threads; build each once, as a constant.
//
//   struct Session { std::string user_id; std::optional<int64_t> expires_at; };
//   const auto kSession = json::Record<Session>("Session")
//                             .required("userId", &Session::user_id)
//                             .optional("expiresAt", &Session::expires_at);
//   auto session = json::read(text, kSession);  // std::expected<Session, JsonError>

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace quorvel::base::json {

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

}  // namespace quorvel::base::json
