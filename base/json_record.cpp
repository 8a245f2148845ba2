/*
 * Implements the scalar readers that json::Record uses for its fields. Each one checks the token
 * kind at the cursor, copies its payload and advances exactly one token on success. On failure it
 * leaves the cursor in place and builds the error from that token. The integer readers share
 * read_integer for the range check, and AnyReader passes the value on to Cursor::take_document.
 */
#include "base/json_record.hpp"

#include <limits>

namespace quorvel::base::json {

Result<std::string> TextReader::read(Cursor& cursor) const {
  if (cursor.kind() != TokenKind::string) return std::unexpected(cursor.invalid_type("a string"));
  std::string out = cursor.peek().text;
  cursor.advance();
  return out;
}

Result<bool> BoolReader::read(Cursor& cursor) const {
  if (cursor.kind() != TokenKind::boolean) return std::unexpected(cursor.invalid_type("a boolean"));
  const bool out = cursor.peek().boolean;
  cursor.advance();
  return out;
}

namespace {

// Reads an integer into [min, max]; out-of-range integers are "invalid value", other kinds "invalid type".
template <class T>
Result<T> read_integer(Cursor& cursor, std::string_view expected) {
  const Token& token = cursor.peek();
  if (token.kind == TokenKind::unsigned_integer) {
    // For int64_t the bound is 2^63-1, so an unsigned token of 9223372036854775808 is an invalid
    // value, not an invalid type.
    if (token.unsigned_integer > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(cursor.invalid_value(expected));
    }
    cursor.advance();
    return static_cast<T>(token.unsigned_integer);
  }
  if (token.kind == TokenKind::signed_integer) {
    if constexpr (std::is_unsigned_v<T>) {
      // A signed token is refused outright for an unsigned target, so -1 read as u64 gives
      // "invalid value: integer `-1`, expected u64".
      return std::unexpected(cursor.invalid_value(expected));
    } else {
      cursor.advance();
      return static_cast<T>(token.signed_integer);
    }
  }
  return std::unexpected(cursor.invalid_type(expected));
}

}  // namespace

Result<int64_t> I64Reader::read(Cursor& cursor) const {
  return read_integer<int64_t>(cursor, "i64");
}
Result<uint64_t> U64Reader::read(Cursor& cursor) const {
  return read_integer<uint64_t>(cursor, "u64");
}
Result<uint32_t> U32Reader::read(Cursor& cursor) const {
  return read_integer<uint32_t>(cursor, "u32");
}

Result<double> F64Reader::read(Cursor& cursor) const {
  const Token& token = cursor.peek();
  double out = 0;
  switch (token.kind) {
    case TokenKind::floating:
      out = token.floating;
      break;
    case TokenKind::signed_integer:
      out = static_cast<double>(token.signed_integer);
      break;
    case TokenKind::unsigned_integer:
      // Integers above 2^53 may round to the nearest double.
      out = static_cast<double>(token.unsigned_integer);
      break;
    default:
      return std::unexpected(cursor.invalid_type("f64"));
  }
  cursor.advance();
  return out;
}

Result<OrderedJson> AnyReader::read(Cursor& cursor) const {
  return cursor.take_document();
}

}  // namespace quorvel::base::json
