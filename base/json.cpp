#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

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

// How far the parser has read its input. The parser's error report gives only the position where it
// stopped; with the position of each value it reported before, the text between tells what went wrong.
struct ReadMark {
  const char* begin = nullptr;
  const char* furthest = nullptr;
  bool hit_end = false;  // the parser asked for a byte past the last
};

// An input iterator over the text that keeps its ReadMark up to date.
class MarkedIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  MarkedIterator(const char* at, ReadMark* mark) : at_(at), mark_(mark) {}
  reference operator*() const { return *at_; }
  MarkedIterator& operator++() {
    mark_->furthest = ++at_;
    return *this;
  }
  MarkedIterator operator++(int) {
    MarkedIterator before = *this;
    ++*this;
    return before;
  }
  // The parser compares only its position with the end, just before reading a byte.
  friend bool operator==(const MarkedIterator& a, const MarkedIterator& b) {
    const bool same = a.at_ == b.at_;
    if (same) a.mark_->hit_end = true;
    return same;
  }

 private:
  const char* at_;
  ReadMark* mark_;
};

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_escape_letter(char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' ||
         c == 'u';
}

// Bytes of the UTF-8 sequence a lead byte starts.
std::size_t utf8_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// "\uD800".."\uDBFF": the first half of a pair that must follow at once.
bool is_high_surrogate_escape(std::string_view hex) {
  return hex.size() == 4 && (hex[0] == 'd' || hex[0] == 'D') &&
         std::string_view("89abAB").find(hex[1]) != std::string_view::npos;
}

// Collects the parser's events as tokens; refuses nesting beyond kMaxDepth and turns the parser's error
// reports into this program's wording, from the report's id and position and the text itself.
class TapeBuilder {
 public:
  TapeBuilder(std::string_view text, Tape& tokens, const ReadMark& mark)
      : text_(text), tokens_(tokens), mark_(mark) {}

  bool null() { return value(TokenKind::null); }
  bool boolean(bool value) {
    this->value(TokenKind::boolean);
    tokens_.back().boolean = value;
    return true;
  }
  // The parser reports only negative integers here; non-negative ones come as unsigned.
  bool number_integer(Json::number_integer_t value) {
    number(TokenKind::signed_integer);
    tokens_.back().signed_integer = value;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    number(TokenKind::unsigned_integer);
    tokens_.back().unsigned_integer = value;
    return true;
  }
  bool number_float(Json::number_float_t value, const Json::string_t&) {
    number(TokenKind::floating);
    tokens_.back().floating = value;
    return true;
  }
  bool string(Json::string_t& value) {
    this->value(TokenKind::string);
    tokens_.back().text = std::move(value);
    return true;
  }
  bool binary(Json::binary_t&) { return value(TokenKind::null); }
  bool start_object(std::size_t) { return open(TokenKind::begin_object); }
  bool key(Json::string_t& value) {
    push(TokenKind::key, Last::key);
    tokens_.back().text = std::move(value);
    return true;
  }
  bool end_object() { return close(TokenKind::end_object); }
  bool start_array(std::size_t) { return open(TokenKind::begin_array); }
  bool end_array() { return close(TokenKind::end_array); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = classify(position, ex.id);
    return false;
  }

  std::optional<JsonError> take_error() { return std::move(error_); }

 private:
  // The last event, which tells what the parser expected next.
  enum class Last { none, begin_object, begin_array, key, value };
  enum class Expect { value, key, colon, comma_or_close };

  std::size_t read() const { return static_cast<std::size_t>(mark_.furthest - mark_.begin); }

  bool push(TokenKind kind, Last last) {
    tokens_.push_back(token_of(kind));
    last_ = last;
    last_end_ = read();
    return true;
  }
  bool value(TokenKind kind) { return push(kind, Last::value); }
  // The parser reads one byte past a number to see it end, unless the text ended there.
  bool number(TokenKind kind) {
    push(kind, Last::value);
    if (!mark_.hit_end) --last_end_;
    return true;
  }
  bool open(TokenKind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = JsonError{JsonErrorKind::syntax, "recursion limit exceeded"};
      return false;
    }
    open_.push_back(tokens_.size());
    return push(kind, kind == TokenKind::begin_object ? Last::begin_object : Last::begin_array);
  }
  bool close(TokenKind kind) {
    push(kind, Last::value);
    tokens_[open_.back()].end = tokens_.size();
    open_.pop_back();
    return true;
  }

  bool in_object() const { return !open_.empty() && tokens_[open_.back()].kind == TokenKind::begin_object; }
  std::size_t skip_space(std::size_t at) const {
    while (at < text_.size() && is_json_space(text_[at])) ++at;
    return at;
  }

  // `position` counts the bytes the parser read, the one it stopped at included (one past the text when it
  // ran out).
  JsonError classify(std::size_t position, int id) const {
    auto syntax = [&](std::string message) {
      return positioned(JsonErrorKind::syntax, std::move(message), text_, position);
    };
    if (id == 406) return syntax("number out of range");
    if (open_.empty() && last_ != Last::none) return syntax("trailing characters");

    Expect expect = Expect::value;
    if (last_ == Last::begin_object) expect = Expect::key;
    if (last_ == Last::key) expect = Expect::colon;
    if (last_ == Last::value) expect = Expect::comma_or_close;
    // A separator the parser wanted was taken; what failed is the token after it.
    std::size_t at = skip_space(last_end_);
    if (at < text_.size() && ((expect == Expect::colon && text_[at] == ':') ||
                              (expect == Expect::comma_or_close && text_[at] == ','))) {
      expect = expect == Expect::colon || !in_object() ? Expect::value : Expect::key;
      at = skip_space(at + 1);
    }
    if (at >= text_.size()) {
      const char* message = open_.empty() ? "EOF while parsing a value"
                            : in_object() ? "EOF while parsing an object"
                                          : "EOF while parsing a list";
      return positioned(JsonErrorKind::eof, message, text_, position);
    }
    const char c = text_[at];
    switch (expect) {
      case Expect::colon:
        return syntax("expected `:`");
      case Expect::comma_or_close:
        return syntax(in_object() ? "expected `,` or `}`" : "expected `,` or `]`");
      case Expect::key:
        return c == '"' ? string_error(at, position) : syntax("key must be a string");
      case Expect::value:
        break;
    }
    if (c == '"') return string_error(at, position);
    if (c == '-' || (c >= '0' && c <= '9')) return syntax("invalid number");
    return syntax("expected value");
  }

  // The string starting at `start` is malformed; the parser stopped at the byte before `position`.
  JsonError string_error(std::size_t start, std::size_t position) const {
    auto syntax = [&](std::string message) {
      return positioned(JsonErrorKind::syntax, std::move(message), text_, position);
    };
    if (position > text_.size())
      return positioned(JsonErrorKind::eof, "EOF while parsing a string", text_, position);
    const std::size_t bad = position - 1;
    // Walk the string up to the bad byte: it may sit inside an escape or a multi-byte character.
    std::size_t i = start + 1;
    while (i < bad) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      if (byte == '\\') {
        const char letter = text_[i + 1];
        const std::size_t end = i + (letter == 'u' ? 6 : 2);
        // A valid letter where the parser stopped is the second half of a surrogate pair gone wrong.
        if (bad == i + 1)
          return syntax(is_escape_letter(letter) ? "invalid unicode code point" : "invalid escape");
        if (letter == 'u' && bad < end) return syntax("invalid unicode code point");
        if (letter == 'u' && bad == end && is_high_surrogate_escape(text_.substr(i + 2, 4)))
          return syntax("invalid unicode code point");
        i = end;
      } else if (byte >= 0x80) {
        const std::size_t end = i + utf8_length(byte);
        if (bad < end) return syntax("invalid unicode code point");
        i = end;
      } else {
        ++i;
      }
    }
    if (static_cast<unsigned char>(text_[bad]) < 0x20)
      return syntax("control character (\\u0000-\\u001F) found while parsing a string");
    return syntax("invalid unicode code point");
  }

  std::string_view text_;
  Tape& tokens_;
  const ReadMark& mark_;
  std::vector<std::size_t> open_;
  Last last_ = Last::none;
  std::size_t last_end_ = 0;  // just past the last event's token
  std::optional<JsonError> error_;
};

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at `at` (its lead byte 0x80 or above), or 0: no overlong form,
// no surrogate, nothing past U+10FFFF.
std::size_t utf8_sequence(const char* at, const char* end) {
  const auto left = static_cast<std::size_t>(end - at);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
  const unsigned char lead = byte(0);
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if (in_range(lead, 0xE1, 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (in_range(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || !in_range(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in_range(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// Whether the eight bytes at `at` are all ASCII that a JSON string holds as it is: none below 0x20, none
// 0x80 or above, no quote and no backslash. Each test sets a byte's high bit where that byte fails it.
bool plain_ascii8(const char* at) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  const auto zero_byte = [&](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
  const uint64_t special = zero_byte(word ^ (kOnes * '"')) | zero_byte(word ^ (kOnes * '\\'));
  return ((word & kHighs) | control | special) == 0;
}

// Writes `text` as a JSON string the way dump() does (the control characters, the quote and the backslash
// escaped, every other character as it is); false on text that is not UTF-8, which dump() refuses.
bool write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Most strings are plain ASCII throughout: those go in with their quotes at once.
  {
    const char* at = text.data();
    const char* end = at + text.size();
    while (end - at >= 8 && plain_ascii8(at)) at += 8;
    while (at != end && static_cast<unsigned char>(*at) >= 0x20 && static_cast<unsigned char>(*at) < 0x80 &&
           *at != '"' && *at != '\\')
      ++at;
    if (at == end) {
      const std::size_t size = out.size();
      out.resize(size + text.size() + 2);
      char* to = out.data() + size;
      to[0] = '"';
      if (!text.empty()) std::memcpy(to + 1, text.data(), text.size());
      to[text.size() + 1] = '"';
      return true;
    }
  }
  out += '"';
  const char* at = text.data();
  const char* end = at + text.size();
  const char* run = at;
  while (at != end) {
    while (end - at >= 8 && plain_ascii8(at)) at += 8;
    if (at == end) break;
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence(at, end);
      if (length == 0) return false;
      at += length;
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++at;
      continue;
    }
    out.append(run, at);
    // The characters with a letter of their own; the other control characters as \u00XX.
    static constexpr std::string_view kLettered("\"\\\b\f\n\r\t", 7);
    static constexpr std::string_view kLetters = "\"\\bfnrt";
    if (const std::size_t i = kLettered.find(static_cast<char>(byte)); i != std::string_view::npos) {
      out += '\\';
      out += kLetters[i];
    } else {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    run = ++at;
  }
  out.append(run, at);
  out += '"';
  return true;
}

// dump()'s text of `value`, written without its output adapter's call per character; false (with `out`
// half written) for what only dump() knows how to write or refuse: binary values and text that is not UTF-8.
bool write_value(const OrderedJson& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const OrderedJson::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (!write_string(key, out)) return false;
        out += ':';
        if (!write_value(member, out)) return false;
      }
      out += '}';
      return true;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const OrderedJson::array_t&>()) {
        if (!first) out += ',';
        first = false;
        if (!write_value(element, out)) return false;
      }
      out += ']';
      return true;
    }
    case nlohmann::json::value_t::string:
      return write_string(value.get_ref<const std::string&>(), out);
    case nlohmann::json::value_t::null:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return true;
    case nlohmann::json::value_t::number_float:
      out += value.dump();
      return true;
    default:
      return false;
  }
}

// Reads the common case without the parser: well-formed text of strings, integers, literals and nesting
// within the limit. It gives up (false) on anything else, a fraction or an exponent, a surrogate escape, an
// integer beyond 64 bits, a NUL byte, any error, and the parser's path then reads the text and reports
// its errors; what it accepts, it reads into the tokens that path would give.
class FastReader {
 public:
  FastReader(std::string_view text, Tape& tokens)
      : at_(text.data()), end_(text.data() + text.size()), tokens_(tokens) {}

  bool read() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  void skip_space() {
    while (at_ != end_ && is_json_space(*at_)) ++at_;
  }
  bool at(char c) const { return at_ != end_ && *at_ == c; }

  bool value(std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return container(depth, true);
      case '[':
        return container(depth, false);
      case '"':
        return string(TokenKind::string);
      case 't':
        return literal("true", TokenKind::boolean, true);
      case 'f':
        return literal("false", TokenKind::boolean, false);
      case 'n':
        return literal("null", TokenKind::null, false);
      default:
        return number();
    }
  }

  bool literal(std::string_view word, TokenKind kind, bool boolean) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
      return false;
    at_ += word.size();
    Token& token = tokens_.emplace_back();
    token.kind = kind;
    token.boolean = boolean;
    return true;
  }

  // Integers only: a fraction or an exponent goes to the parser, whose reading of floating point is the one
  // the program trusts.
  bool number() {
    const char* start = at_;
    if (at('-')) ++at_;
    if (at('0')) {
      ++at_;
    } else if (at_ != end_ && *at_ >= '1' && *at_ <= '9') {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    } else {
      return false;
    }
    if (at('.') || at('e') || at('E')) return false;
    Token& token = tokens_.emplace_back();
    if (*start == '-') {
      token.kind = TokenKind::signed_integer;
      if (std::from_chars(start, at_, token.signed_integer).ec != std::errc()) return false;
    } else {
      token.kind = TokenKind::unsigned_integer;
      if (std::from_chars(start, at_, token.unsigned_integer).ec != std::errc()) return false;
    }
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One escape after its backslash; surrogates (a pair's halves) go to the parser.
  bool escape(std::string& out) {
    if (at_ == end_) return false;
    const char letter = *at_++;
    switch (letter) {
      case '"':
      case '\\':
      case '/':
        out += letter;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (end_ - at_ < 4) return false;
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(*at_++);
      if (digit < 0) return false;
      code = code << 4 | static_cast<unsigned>(digit);
    }
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
  }

  bool string(TokenKind kind) {
    ++at_;  // the opening quote
    Token& token = tokens_.emplace_back();
    token.kind = kind;
    std::string& out = token.text;
    const char* run = at_;
    while (true) {
      // Plain ASCII, the bulk of most strings, is passed over eight bytes at a time.
      while (end_ - at_ >= 8 && plain_ascii8(at_)) at_ += 8;
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"' || byte == '\\') {
        out.append(run, at_);
        ++at_;
        if (byte == '"') break;
        if (!escape(out)) return false;
        run = at_;
      } else if (byte < 0x20) {
        return false;
      } else if (byte < 0x80) {
        ++at_;
      } else {
        const std::size_t length = utf8_sequence(at_, end_);
        if (length == 0) return false;
        at_ += length;
      }
    }
    return true;
  }

  // An object (`keyed`: a key before each value) or an array.
  bool container(std::size_t depth, bool keyed) {
    if (depth >= kMaxDepth) return false;
    const char close = keyed ? '}' : ']';
    const std::size_t begin = tokens_.size();
    tokens_.emplace_back().kind = keyed ? TokenKind::begin_object : TokenKind::begin_array;
    ++at_;
    skip_space();
    if (!at(close)) {
      while (true) {
        if (keyed) {
          if (!at('"') || !string(TokenKind::key)) return false;
          skip_space();
          if (!at(':')) return false;
          ++at_;
          skip_space();
        }
        if (!value(depth + 1)) return false;
        skip_space();
        if (!at(',')) break;
        ++at_;
        skip_space();
      }
      if (!at(close)) return false;
    }
    ++at_;
    tokens_.emplace_back().kind = keyed ? TokenKind::end_object : TokenKind::end_array;
    tokens_[begin].end = tokens_.size();
    return true;
  }

  const char* at_;
  const char* end_;
  Tape& tokens_;
};

// How many tokens flatten() makes of `value`: the tape is made that size at once instead of growing (each
// growth moves every token made so far).
template <class J>
std::size_t token_count(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      std::size_t count = 2;
      for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>())
        count += 1 + token_count(member);
      return count;
    }
    case nlohmann::json::value_t::array: {
      std::size_t count = 2;
      for (const auto& element : value) count += token_count(element);
      return count;
    }
    default:
      return 1;
  }
}

template <class J>
void flatten(const J& value, Tape& tokens) {
  Token token;
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      const std::size_t begin = tokens.size();
      tokens.push_back(token_of(TokenKind::begin_object));
      for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
        Token& token = tokens.emplace_back();
        token.kind = TokenKind::key;
        token.text = key;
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

// How many members the object whose first key is at `at` has: its room, made at once.
std::size_t members(const Tape& tape, std::size_t at) {
  std::size_t count = 0;
  while (tape[at].kind == TokenKind::key) {
    ++count;
    ++at;
    const Token& value = tape[at];
    at = value.kind == TokenKind::begin_object || value.kind == TokenKind::begin_array ? value.end : at + 1;
  }
  return count;
}

// As build(), for a tape read for this value alone: its strings are moved out, not copied.
template <class J>
J build_taking(Tape& tape, std::size_t& at) {
  Token& token = tape[at++];
  switch (token.kind) {
    case TokenKind::string:
      return J(std::move(token.text));
    case TokenKind::begin_object: {
      J out = J::object();
      if constexpr (std::is_same_v<J, OrderedJson>)
        out.template get_ref<typename J::object_t&>().reserve(members(tape, at));
      while (tape[at].kind == TokenKind::key) {
        std::string key = std::move(tape[at++].text);
        out[std::move(key)] = build_taking<J>(tape, at);
      }
      ++at;
      return out;
    }
    case TokenKind::begin_array: {
      J out = J::array();
      while (tape[at].kind != TokenKind::end_array) out.push_back(build_taking<J>(tape, at));
      ++at;
      return out;
    }
    default: {
      json::Cursor cursor(tape);
      cursor.rewind(at - 1);
      J out = build<J>(cursor);
      return out;
    }
  }
}

// Reads `text` into `tokens` (empty), applying every strictness rule; the error when it breaks one.
std::optional<JsonError> read_tokens(std::string_view text, Tape& tokens) {
  if (text.starts_with("\xEF\xBB\xBF")) return JsonError{JsonErrorKind::syntax, "expected value", 1, 1};
  // A token takes about seven bytes of text in the replies and messages read here; the guess spares the tape
  // its regrowths (each moving every token), and the cap keeps a long string from reserving far more than
  // its text.
  constexpr std::size_t kReserveCap = 1 << 16;
  tokens.reserve(std::min(text.size() / 7 + 1, kReserveCap));
  if (FastReader(text, tokens).read()) return std::nullopt;
  tokens.clear();
  ReadMark mark{text.data(), text.data()};
  TapeBuilder builder(text, tokens, mark);
  const bool ok =
      Json::sax_parse(MarkedIterator(text.data(), &mark), MarkedIterator(text.data() + text.size(), &mark),
                      &builder, Json::input_format_t::json, true, false);
  if (auto error = builder.take_error()) return error;
  if (!ok) return JsonError{JsonErrorKind::syntax, "expected value"};
  // The parser takes a NUL byte for the end of the text; whatever follows it is still there.
  if (const auto read = static_cast<std::size_t>(mark.furthest - mark.begin); read < text.size())
    return positioned(JsonErrorKind::syntax, "trailing characters", text, read);
  return std::nullopt;
}

template <class J>
std::expected<J, JsonError> parse_as(std::string_view text) {
  // The tape lives only while the document is built, and each thread keeps its room for the next document:
  // a new tape for every message cost an allocation large enough to make the allocator sort all its small
  // free blocks each time. A tape grown by a large document is let go.
  constexpr std::size_t kKeptTokens = 1024;
  thread_local Tape kept;
  Tape tape = std::move(kept);
  tape.clear();
  std::optional<JsonError> error = read_tokens(text, tape);
  std::expected<J, JsonError> out = std::unexpected(JsonError{});
  if (error) {
    out = std::unexpected(std::move(*error));
  } else {
    std::size_t at = 0;
    out = build_taking<J>(tape, at);
  }
  tape.clear();
  if (tape.capacity() <= kKeptTokens) kept = std::move(tape);
  return out;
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

std::string json_dump(const OrderedJson& value) {
  std::string out;
  out.reserve(512);
  if (write_value(value, out)) return out;
  return value.dump();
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
  Tape tokens;
  if (auto error = read_tokens(text, tokens)) return std::unexpected(std::move(*error));
  return tokens;
}

Tape tokenize(const OrderedJson& value) {
  Tape tokens;
  tokens.reserve(token_count(value));
  flatten(value, tokens);
  return tokens;
}

Tape tokenize(const Json& value) {
  Tape tokens;
  tokens.reserve(token_count(value));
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
