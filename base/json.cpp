#include "base/json.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::base {

namespace {

using json::Tape;
using json::Token;
using json::TokenKind;

constexpr std::size_t kMaxDepth = 128;

Token token_of(TokenKind kind) {
  Token token;
  token.kind = kind;
  return token;
}

JsonError positioned(JsonErrorKind kind, std::string message, std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return JsonError{kind, std::move(message), line, offset - line_start};
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Collects the parser's events as tokens; refuses nesting beyond kMaxDepth and turns the parser's own error
// reports into this program's wording.
class TapeBuilder {
 public:
  TapeBuilder(std::string_view text, Tape& tokens) : text_(text), tokens_(tokens) {}

  bool null() { return push(TokenKind::null); }
  bool boolean(bool value) {
    push(TokenKind::boolean);
    tokens_.back().boolean = value;
    return true;
  }
  // The parser reports only negative integers here; non-negative ones come as unsigned.
  bool number_integer(Json::number_integer_t value) {
    push(TokenKind::signed_integer);
    tokens_.back().signed_integer = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    push(TokenKind::unsigned_integer);
    tokens_.back().unsigned_integer = value;
    return true;
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    push(TokenKind::floating);
    tokens_.back().floating = value;
    return true;
  }
  bool string(Json::string_t& value) {
    push(TokenKind::string);
    tokens_.back().text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return push(TokenKind::null); }
  bool start_object(std::size_t) { return open(TokenKind::begin_object); }
  bool key(Json::string_t& value) {
    push(TokenKind::key);
    tokens_.back().text = std::move(value);
    return true;
  }
  bool end_object() { return close(TokenKind::end_object); }
  bool start_array(std::size_t) { return open(TokenKind::begin_array); }
  bool end_array() { return close(TokenKind::end_array); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = classify(position, ex);
    return false;
  }

  std::optional<JsonError> take_error() { return std::move(error_); }

 private:
  bool push(TokenKind kind) {
    tokens_.push_back(token_of(kind));
    return true;
  }
  bool open(TokenKind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = JsonError{JsonErrorKind::syntax, "recursion limit exceeded"};
      return false;
    }
    open_.push_back(tokens_.size());
    return push(kind);
  }
  bool close(TokenKind kind) {
    push(kind);
    tokens_[open_.back()].end = tokens_.size();
    open_.pop_back();
    return true;
  }

  JsonError classify(std::size_t position, const nlohmann::detail::exception& ex) const {
    const std::string_view what = ex.what();
    auto syntax = [&](std::string message) {
      return positioned(JsonErrorKind::syntax, std::move(message), text_, position);
    };
    if (ex.id == 406) return syntax("number out of range");
    if (contains(what, "missing closing quote")) {
      return positioned(JsonErrorKind::eof, "EOF while parsing a string", text_, position);
    }
    if (contains(what, "control character")) {
      return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (contains(what, "surrogate") || contains(what, "ill-formed UTF-8") || contains(what, "'\\u'")) {
      return syntax("invalid unicode code point");
    }
    if (contains(what, "forbidden character after backslash")) return syntax("invalid escape");
    if (contains(what, "invalid number")) return syntax("invalid number");
    if (contains(what, "unexpected end of input")) {
      std::string message = "EOF while parsing a value";
      if (!open_.empty()) {
        message = tokens_[open_.back()].kind == TokenKind::begin_object ? "EOF while parsing an object"
                                                                        : "EOF while parsing a list";
      }
      return positioned(JsonErrorKind::eof, std::move(message), text_, position);
    }
    if (contains(what, "expected end of input")) return syntax("trailing characters");
    if (contains(what, "while parsing object key")) return syntax("key must be a string");
    if (contains(what, "while parsing object separator")) return syntax("expected `:`");
    if (contains(what, "while parsing object -")) return syntax("expected `,` or `}`");
    if (contains(what, "while parsing array")) return syntax("expected `,` or `]`");
    return syntax("expected value");
  }

  std::string_view text_;
  Tape& tokens_;
  std::vector<std::size_t> open_;
  std::optional<JsonError> error_;
};

template <class J>
void flatten(const J& value, Tape& tokens) {
  Token token;
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      const std::size_t begin = tokens.size();
      tokens.push_back(token_of(TokenKind::begin_object));
      for (const auto& [key, member] : value.items()) {
        tokens.push_back(token_of(TokenKind::key));
        tokens.back().text = key;
        flatten(member, tokens);
      }
      tokens.push_back(token_of(TokenKind::end_object));
      tokens[begin].end = tokens.size();
      return;
    }
    case nlohmann::json::value_t::array: {
      const std::size_t begin = tokens.size();
      tokens.push_back(token_of(TokenKind::begin_array));
      for (const auto& element : value) flatten(element, tokens);
      tokens.push_back(token_of(TokenKind::end_array));
      tokens[begin].end = tokens.size();
      return;
    }
    case nlohmann::json::value_t::string:
      token.kind = TokenKind::string;
      token.text = value.template get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::boolean:
      token.kind = TokenKind::boolean;
      token.boolean = value.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.template get<int64_t>();
      if (number < 0) {
        token.kind = TokenKind::signed_integer;
        token.signed_integer = number;
      } else {
        token.kind = TokenKind::unsigned_integer;
        token.unsigned_integer = static_cast<uint64_t>(number);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      token.kind = TokenKind::unsigned_integer;
      token.unsigned_integer = value.template get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      token.kind = TokenKind::floating;
      token.floating = value.template get<double>();
      break;
    default:  // null, and the binary and discarded kinds no text can produce
      token.kind = TokenKind::null;
      break;
  }
  tokens.push_back(std::move(token));
}

template <class J>
J build(json::Cursor& cursor) {
  const Token& token = cursor.peek();
  cursor.advance();
  switch (token.kind) {
    case TokenKind::boolean:
      return J(token.boolean);
    case TokenKind::signed_integer:
      return J(token.signed_integer);
    case TokenKind::unsigned_integer:
      return J(token.unsigned_integer);
    case TokenKind::floating:
      return J(token.floating);
    case TokenKind::string:
      return J(token.text);
    case TokenKind::begin_object: {
      J out = J::object();
      while (cursor.kind() == TokenKind::key) {
        std::string key = cursor.peek().text;
        cursor.advance();
        out[std::move(key)] = build<J>(cursor);
      }
      cursor.advance();
      return out;
    }
    case TokenKind::begin_array: {
      J out = J::array();
      while (cursor.kind() != TokenKind::end_array) out.push_back(build<J>(cursor));
      cursor.advance();
      return out;
    }
    default:
      return J();
  }
}

template <class J>
std::expected<J, JsonError> parse_as(std::string_view text) {
  auto tape = json::tokenize(text);
  if (!tape) return std::unexpected(std::move(tape.error()));
  json::Cursor cursor(*tape);
  return build<J>(cursor);
}

std::string unexpected_text(const Token& token) {
  switch (token.kind) {
    case TokenKind::null:
      return "null";
    case TokenKind::boolean:
      return token.boolean ? "boolean `true`" : "boolean `false`";
    case TokenKind::signed_integer:
      return fmt::format("integer `{}`", token.signed_integer);
    case TokenKind::unsigned_integer:
      return fmt::format("integer `{}`", token.unsigned_integer);
    case TokenKind::floating:
      return fmt::format("floating point `{}`", json_float_text(token.floating));
    case TokenKind::string:
      return "string " + debug_quoted(token.text);
    case TokenKind::begin_object:
      return "map";
    case TokenKind::begin_array:
      return "sequence";
    default:
      return "end of value";
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonError::describe() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::expected<OrderedJson, JsonError> json_parse_ordered(std::string_view text) {
  return parse_as<OrderedJson>(text);
}

std::expected<Json, JsonError> json_parse(std::string_view text) {
  return parse_as<Json>(text);
}

std::string json_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, "d.ddde±x", then laid out by the decimal point's place.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

namespace json {

std::expected<Tape, JsonError> tokenize(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(JsonError{JsonErrorKind::syntax, "expected value", 1, 1});
  }
  Tape tokens;
  TapeBuilder builder(text, tokens);
  const bool ok =
      Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  if (auto error = builder.take_error()) return std::unexpected(std::move(*error));
  if (!ok) return std::unexpected(JsonError{JsonErrorKind::syntax, "expected value"});
  return tokens;
}

Tape tokenize(const OrderedJson& value) {
  Tape tokens;
  flatten(value, tokens);
  return tokens;
}

Tape tokenize(const Json& value) {
  Tape tokens;
  flatten(value, tokens);
  return tokens;
}

void Cursor::skip_value() {
  const Token& token = peek();
  if (token.kind == TokenKind::begin_object || token.kind == TokenKind::begin_array) {
    pos_ = token.end;
  } else {
    ++pos_;
  }
}

JsonError Cursor::invalid_type(std::string_view expected) const {
  return data_error(fmt::format("invalid type: {}, expected {}", unexpected_text(peek()), expected));
}

JsonError Cursor::invalid_value(std::string_view expected) const {
  return data_error(fmt::format("invalid value: {}, expected {}", unexpected_text(peek()), expected));
}

JsonError data_error(std::string message) {
  return JsonError{JsonErrorKind::data, std::move(message)};
}

OrderedJson Cursor::take_document() {
  return build<OrderedJson>(*this);
}

}  // namespace json
}  // namespace quorvel::base
