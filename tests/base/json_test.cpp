/*
 * Tests the JSON layer: records that read structs by field name or by position, untagged unions
 * that try their variants in order, exact integer ranges, and the strict parser with its error
 * kinds, messages and positions. Errors are compared word for word, so any change of wording
 * breaks these tests. The last tests hold the parser, the dumper and the float text against the
 * nlohmann library's own reading and writing.
 */
#include "base/json_record.hpp"

#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

// The field order given to kSession is also the order of its array form.
struct Session {
  std::string user_id;
  std::string email;
  std::optional<std::string> grant_id;
  std::optional<int64_t> expires_at;
};

// Required fields must be present; optional ones may be missing or null and then stay empty.
// accept_array also reads a list, in which all four places must be filled, with null standing for
// an empty optional.
const auto kSession = json::Record<Session>("Session")
                          .required("userId", &Session::user_id)
                          .required("email", &Session::email)
                          .optional("grantId", &Session::grant_id)
                          .optional("expiresAt", &Session::expires_at)
                          .accept_array();

struct Window {
  std::string route;
  double x = 0;
  double width = 0;
};
using Popout = std::variant<Window, std::string>;

// The member initializers are what defaulted fields keep when the text leaves them out.
struct Prefs {
  bool close_to_tray = true;
  std::string channel = "stable";
  std::optional<bool> opted_in;
  uint32_t count = 7;
  uint64_t size = 0;
  std::vector<Popout> popouts;
  std::vector<std::string> tags;
};

// All three fields are required and there is no array form, so only a complete object reads as a
// Window.
const auto kWindow = json::Record<Window>("Window")
                         .required("route", &Window::route)
                         .required("x", &Window::x)
                         .required("width", &Window::width);
// The record is tried first, then plain text; when both fail, the union reports one generic
// message.
const auto kPopout = json::untagged<Popout>("Popout", kWindow, json::text());
// A defaulted field may be missing. In the array form, trailing defaulted places may be left out.
const auto kPrefs = json::Record<Prefs>("Prefs")
                        .defaulted("closeToTray", &Prefs::close_to_tray)
                        .defaulted("channel", &Prefs::channel)
                        .defaulted("optedIn", &Prefs::opted_in)
                        .defaulted("count", &Prefs::count)
                        .defaulted("size", &Prefs::size)
                        .defaulted("popouts", &Prefs::popouts, json::list(kPopout))
                        .defaulted("tags", &Prefs::tags)
                        .accept_array();

// An identifier sent either as a string or as a signed integer, kept as text.
const auto kId = json::untagged<std::string>(
    "IdValue", json::text(), json::convert(json::i64(), [](int64_t v) { return std::to_string(v); }));

// Turns the outcome into "ok" or the error message, so one table holds both.
std::string error_of(std::string_view text) {
  auto prefs = json::read(text, kPrefs);
  return prefs ? std::string("ok") : prefs.error().message;
}

TEST(JsonRecord, ReadsSessionAndReportsMissingAndDuplicateFields) {
  // Unknown keys are skipped even when repeated, whatever they hold.
  auto session =
      json::read(R"({"email":"a@b","userId":"u1","extra":{"x":[1,2]},"extra":3,"grantId":null})", kSession);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->user_id, "u1");
  EXPECT_EQ(session->email, "a@b");
  EXPECT_FALSE(session->grant_id);
  EXPECT_FALSE(session->expires_at);

  struct Case {
    const char* text;
    const char* error;
  };
  // A known field may appear only once. An integral float such as 2.0 is still a float token and
  // is refused for i64. 9223372036854775808, one above the i64 maximum, is an integer out of
  // range. In the array form three elements are too few even though grantId and expiresAt are
  // optional: all four places must be filled, and a fifth is one too many.
  const Case cases[] = {
      {R"({"userId":"u1"})", "missing field `email`"},
      {R"({"email":"e"})", "missing field `userId`"},
      {R"({"userId":"u1","email":"e","userId":"u2"})", "duplicate field `userId`"},
      {R"({"userId":5,"email":"e"})", "invalid type: integer `5`, expected a string"},
      {R"({"userId":"u","email":"e","expiresAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"userId":"u","email":"e","expiresAt":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"userId":"u","email":"e","expiresAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"userId":"u","email":"e","expiresAt":"5"})", "invalid type: string \"5\", expected i64"},
      {R"("session")", "invalid type: string \"session\", expected struct Session"},
      {R"(null)", "invalid type: null, expected struct Session"},
      {R"(["u1","e","g"])", "invalid length 3, expected struct Session with 4 elements"},
      {R"(["u1","e","g",1,2])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto result = json::read(c.text, kSession);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind, JsonErrorKind::data) << c.text;
    EXPECT_EQ(result.error().message, c.error) << c.text;
  }

  // Here null fills grantId and -5 reads as the signed expiry.
  auto from_array = json::read(R"(["u1","e",null,-5])", kSession);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->expires_at, -5);
}

TEST(JsonRecord, DefaultsAndStrictTypes) {
  auto empty = json::read("{}", kPrefs);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->close_to_tray);
  EXPECT_EQ(empty->channel, "stable");
  EXPECT_EQ(empty->count, 7u);

  // The places after "beta" are missing and keep their defaults, so count stays 7.
  auto partial_array = json::read(R"([false,"beta"])", kPrefs);
  ASSERT_TRUE(partial_array);
  EXPECT_FALSE(partial_array->close_to_tray);
  EXPECT_EQ(partial_array->channel, "beta");
  EXPECT_EQ(partial_array->count, 7u);

  struct Case {
    const char* text;
    const char* error;
  };
  // A present defaulted field must have its type: null is refused for bool yet accepted for
  // optional<bool>. 4294967295 is the u32 maximum, and one more is out of range.
  // 18446744073709551616 (2^64) fits no integer token, so it is read as a float and reported in
  // its shortest float text. In popouts, an object's unknown keys are skipped, but a list matches
  // neither variant. A duplicate field inside a variant shows only as the union's generic message.
  // Prefs has seven fields, so eight places are one too many.
  const Case cases[] = {
      {R"({"closeToTray":"false"})", "invalid type: string \"false\", expected a boolean"},
      {R"({"closeToTray":null})", "invalid type: null, expected a boolean"},
      {R"({"optedIn":null,"channel":"x"})", "ok"},
      {R"({"channel":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"count":4294967295})", "ok"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"size":18446744073709551615})", "ok"},
      {R"({"size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"popouts":null})", "invalid type: null, expected a sequence"},
      {R"({"popouts":{}})", "invalid type: map, expected a sequence"},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"popouts":[{"route":"/a","x":1,"width":2.5,"other":[]}, "/inbox", ["/b", 1, 2]]})",
       "data did not match any variant of untagged enum Popout"},
      {R"({"popouts":[{"route":"/a","x":1}]})", "data did not match any variant of untagged enum Popout"},
      {R"({"popouts":[{"route":"/a","x":1,"width":2,"x":3}]})",
       "data did not match any variant of untagged enum Popout"},
      {R"({"unknown":1,"unknown":2})", "ok"},
      {R"({"channel":"a","channel":"b"})", "duplicate field `channel`"},
      {R"([true,"s",null,1,2,[],[],3])", "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;

  auto popouts = json::read(R"({"popouts":[{"route":"/a","x":1,"width":2.5,"other":[]},"/inbox"]})", kPrefs);
  ASSERT_TRUE(popouts);
  ASSERT_EQ(popouts->popouts.size(), 2u);
  EXPECT_EQ(std::get<Window>(popouts->popouts[0]).width, 2.5);
  // The integer 1 reads into the double field.
  EXPECT_EQ(std::get<Window>(popouts->popouts[0]).x, 1.0);
  EXPECT_EQ(std::get<std::string>(popouts->popouts[1]), "/inbox");
}

TEST(JsonRecord, UntaggedIdValue) {
  // Text is tried before the integer, and an integer is turned into its decimal text.
  EXPECT_EQ(*json::read(R"("abc")", kId), "abc");
  EXPECT_EQ(*json::read("-42", kId), "-42");
  EXPECT_EQ(*json::read("9223372036854775807", kId), "9223372036854775807");
  // 2^63 exceeds i64, and a float or any other kind matches neither variant; each gets the same
  // message.
  for (const char* text : {"9223372036854775808", "1.0", "true", "null", "[]", "{}"}) {
    auto id = json::read(text, kId);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().message, "data did not match any variant of untagged enum IdValue") << text;
  }
}

TEST(JsonRecord, ExactIntegerLimits) {
  const auto max_i64 = std::numeric_limits<int64_t>::max();
  const auto min_i64 = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(*json::read("9223372036854775807", json::i64()), max_i64);
  EXPECT_EQ(*json::read("-9223372036854775808", json::i64()), min_i64);
  EXPECT_EQ(*json::read("18446744073709551615", json::u64()), std::numeric_limits<uint64_t>::max());
  // One below the i64 minimum becomes a float token and is reported in rounded float text.
  EXPECT_EQ(json::read("-9223372036854775809", json::i64()).error().message,
            "invalid type: floating point `-9.223372036854776e18`, expected i64");
  // A number with an exponent is a float even when it is whole, and it is written here as 100.0.
  EXPECT_EQ(json::read("1e2", json::i64()).error().message,
            "invalid type: floating point `100.0`, expected i64");
  // f64 also takes an integer token.
  EXPECT_EQ(*json::read("3", json::f64()), 3.0);
  // The same descriptions read parsed values; integers built in memory are signed however small.
  EXPECT_EQ(*json::read_value(OrderedJson(max_i64), json::i64()), max_i64);
  // 2^63 built as uint64_t stays unsigned, above the i64 range, and still reads as u64.
  EXPECT_EQ(*json::read_value(Json(uint64_t{1} << 63), json::u64()), uint64_t{1} << 63);
  auto session = json::read_value(Json{{"userId", "u"}, {"email", "e"}, {"expiresAt", 5}}, kSession);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->expires_at, 5);
  // A record read from a parsed value reports the same messages as one read from text.
  EXPECT_EQ(json::read_value(Json{{"userId", 1}}, kSession).error().message,
            "invalid type: integer `1`, expected a string");
}

TEST(JsonParse, StrictSyntax) {
  struct Case {
    std::string text;
    JsonErrorKind kind;
    const char* message;
  };
  // eof is the kind when the text ends inside a value; syntax marks every other refusal. "01"
  // reads the 0 and leaves the 1 trailing, while inside a list the same digits fail on the
  // separator. Surrogate escapes must form a pair, comments are not accepted, and an exponent too
  // large for a double is refused.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", JsonErrorKind::syntax, "expected value"},
      {"{} x", JsonErrorKind::syntax, "trailing characters"},
      {"{}{}", JsonErrorKind::syntax, "trailing characters"},
      {"", JsonErrorKind::eof, "EOF while parsing a value"},
      {"   ", JsonErrorKind::eof, "EOF while parsing a value"},
      {R"({"a":1)", JsonErrorKind::eof, "EOF while parsing an object"},
      {"[1,2", JsonErrorKind::eof, "EOF while parsing a list"},
      {R"("abc)", JsonErrorKind::eof, "EOF while parsing a string"},
      {"{1:2}", JsonErrorKind::syntax, "key must be a string"},
      {R"({"a" 1})", JsonErrorKind::syntax, "expected `:`"},
      {R"({"a":1 "b":2})", JsonErrorKind::syntax, "expected `,` or `}`"},
      {"[1 2]", JsonErrorKind::syntax, "expected `,` or `]`"},
      {"tru", JsonErrorKind::syntax, "expected value"},
      {"01", JsonErrorKind::syntax, "trailing characters"},
      {"1.", JsonErrorKind::syntax, "invalid number"},
      {"1e999", JsonErrorKind::syntax, "number out of range"},
      {"\"a\x01\"", JsonErrorKind::syntax,
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xff\"", JsonErrorKind::syntax, "invalid unicode code point"},
      {R"("\ud800")", JsonErrorKind::syntax, "invalid unicode code point"},
      {R"("\q")", JsonErrorKind::syntax, "invalid escape"},
      {"// c\n{}", JsonErrorKind::syntax, "expected value"},
      {R"({"a":)", JsonErrorKind::eof, "EOF while parsing an object"},
      {"[1,", JsonErrorKind::eof, "EOF while parsing a list"},
      {"[1,]", JsonErrorKind::syntax, "expected value"},
      {R"({"a":1,})", JsonErrorKind::syntax, "key must be a string"},
      {R"({"a":1,"b)", JsonErrorKind::eof, "EOF while parsing a string"},
      {"[01]", JsonErrorKind::syntax, "expected `,` or `]`"},
      {"[0 ,-]", JsonErrorKind::syntax, "invalid number"},
      {R"("\ud800\n")", JsonErrorKind::syntax, "invalid unicode code point"},
      {R"("\udc00")", JsonErrorKind::syntax, "invalid unicode code point"},
      {R"("\u12")", JsonErrorKind::syntax, "invalid unicode code point"},
      {R"("\u0041\n\q")", JsonErrorKind::syntax, "invalid escape"},
      {"\"\xC3\x01\"", JsonErrorKind::syntax, "invalid unicode code point"},
      {"\"\xC3\xA9\x01\"", JsonErrorKind::syntax,
       "control character (\\u0000-\\u001F) found while parsing a string"},
      // What the text holds never decides the wording: broken strings that read like the parser's reports.
      {"[\"missing closing quote\xff\"]", JsonErrorKind::syntax, "invalid unicode code point"},
      {R"(["control character\q"])", JsonErrorKind::syntax, "invalid escape"},
      {R"({"k": "invalid number\u12"})", JsonErrorKind::syntax, "invalid unicode code point"},
      // The parser takes a NUL byte for the end of the text.
      {std::string("{}\0x", 4), JsonErrorKind::syntax, "trailing characters"},
      {std::string("[1,\0]", 5), JsonErrorKind::syntax, "expected value"},
  };
  for (const auto& c : cases) {
    auto parsed = json_parse_ordered(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
  }
  EXPECT_EQ(json_parse("{}\n x").error().describe(), "trailing characters at line 2 column 2");
  EXPECT_EQ(json_parse("\xEF\xBB\xBF{}").error().describe(), "expected value at line 1 column 1");
  // The text ends at the NUL right after "{}", so the trailing characters are reported at column
  // 3.
  EXPECT_EQ(json_parse(std::string("{}\0x", 4)).error().describe(), "trailing characters at line 1 column 3");
  // Space, tab, carriage return and newline are all skipped around the value.
  EXPECT_TRUE(json_parse(" \t\r\n{} \n\t "));
}

TEST(JsonParse, NestingLimitIs128) {
  // Builds `depth` opening brackets followed by as many closing ones.
  auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // 128 levels are accepted and 129 are refused.
  EXPECT_TRUE(json_parse(nested(128)));
  auto deep = json_parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // The limit counts objects as well: 129 nested objects also fail when read through json::read.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += R"({"a":)";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(json::read(objects, json::any()));
}

TEST(JsonParse, OrderAndDuplicates) {
  // The ordered form keeps each key where it first appeared and takes the last duplicate's value,
  // so "b" comes first with 2.
  auto ordered = json_parse_ordered(R"({"b":1,"a":[true,null,-1,1.5],"b":2})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"b":2,"a":[true,null,-1,1.5]})");
  // json_parse sorts keys at every level.
  auto sorted = json_parse(R"({"b":1,"a":{"d":1,"c":2}})");
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->dump(), R"({"a":{"c":2,"d":1},"b":1})");
  // Both integer extremes come back as the same integer text.
  auto big = json_parse_ordered("[18446744073709551615,-9223372036854775808]");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->dump(), "[18446744073709551615,-9223372036854775808]");
}

// Every value the reader accepts reads as the library reads it; the texts sit at the edges of what it
// handles alone (escapes, UTF-8 boundaries, the integer limits) and just past them.
TEST(JsonParse, ReadsWhatItAcceptsAsTheLibraryDoes) {
  const std::string accepted[] = {
      R"({"a":"x\"y\\z\/\b\f\n\r\t"})",
      R"(["\u0041\u00e9\u07ff\u0800\u20ac\uffff\u0000", "\ud83d\ude00"])",
      "[\"\x7f \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]",
      "[0,-0,9223372036854775807,-9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809,1.5,1e3,-0.0,2E-2]",
      " { \"a\" : [ 1 , 2 , { } , [ ] ] ,\n\t\"b\" : { \"c\" : [ true , false , null ] } } \r\n",
      R"({"":"","a":{"a":{"a":[]}}})",
      "\"\"",
      "7",
  };
  for (const auto& text : accepted) {
    auto ours = json_parse_ordered(text);
    ASSERT_TRUE(ours) << text << ": " << ours.error().message;
    const auto theirs = OrderedJson::parse(text);
    // Each accepted text must equal the library's value and dump to the same bytes.
    EXPECT_EQ(*ours, theirs) << text;
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;
  }
  // tokenize gives a flat tape. An integer with a minus sign, even -0, is signed, and one without
  // is unsigned.
  const auto tape = json::tokenize(std::string_view("[-0,0,18446744073709551615,-9223372036854775808]"));
  ASSERT_TRUE(tape);
  const json::TokenKind kinds[] = {json::TokenKind::signed_integer, json::TokenKind::unsigned_integer,
                                   json::TokenKind::unsigned_integer, json::TokenKind::signed_integer};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*tape)[i + 1].kind, kinds[i]) << i;
  // The first token is the list, whose end is the index just past its last token, here the tape's
  // size.
  EXPECT_EQ((*tape)[0].end, tape->size());

  const std::string refused[] = {
      "\"\xC0\x80\"",         "\"\xC1\xBF\"",     "\"\xE0\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xE2\x82\"", "\"\x80\"",        "truex",
      "[1]x",                 "-",                "[-01]",            "[1,,2]",           "{\"a\":1,,}",
      "{\"a\"}",              "[\"a\":1]",        "nul",              "[1 2]",            "\"\\u00e\"",
  };
  // Each text must be refused by this parser and by the library's accept alike.
  for (const auto& text : refused) {
    EXPECT_FALSE(json_parse_ordered(text)) << text;
    EXPECT_FALSE(OrderedJson::accept(text)) << text;
  }
}

// The text written for the pages is the library's own, byte for byte.
TEST(JsonDump, WritesWhatTheLibraryWrites) {
  std::string controls;
  // All 32 control characters go into one string, so every escape the dumper writes is compared.
  for (char c = 0; c < 0x20; ++c) controls += c;
  OrderedJson value = {
      {"controls", controls},
      {"quoted", "a\"b\\c/d\x7f"},
      {"utf8", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"numbers", {0, -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), 1.5, -0.0,
                   1e300, std::numeric_limits<double>::quiet_NaN()}},
      {"nested", {{"empty", OrderedJson::object()}, {"list", OrderedJson::array()}, {"z", nullptr}, {"a", true}}},
      {"", false},
  };
  // The dump must match the library's byte for byte, NaN and -0.0 included.
  EXPECT_EQ(json_dump(value), value.dump());
  EXPECT_EQ(json_dump(OrderedJson("plain")), "\"plain\"");
  // Text that is not UTF-8 is refused as the library refuses it.
  const OrderedJson broken = {{"a", std::string("\xC3")}};
  EXPECT_THROW((void)broken.dump(), nlohmann::json::type_error);
  // json_dump refuses the broken text with the library's own exception type.
  EXPECT_THROW((void)json_dump(broken), nlohmann::json::type_error);
}

// Plain text is scanned eight bytes at a time: a character to escape, a UTF-8 sequence or a byte that is not
// UTF-8 is met at every place of a word, and across the end of one.
TEST(JsonDump, EveryByteIsWrittenWhereverItFallsInTheText) {
  const std::string specials[] = {std::string(1, '\0'), "\x1f", "\n", "\"", "\\", "/", "\x7f", "\xC3\xA9",
                                  "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // 24 plain bytes are three eight-byte words. Inserting at each offset from 0 to 24 puts the
  // special at every place in a word and across each boundary.
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (const auto& special : specials) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const OrderedJson value = plain.substr(0, at) + special + plain.substr(at);
      EXPECT_EQ(json_dump(value), value.dump()) << "at " << at;
    }
  }
  // The broken byte must be refused at every offset as well.
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    const OrderedJson broken = plain.substr(0, at) + "\xC3" + plain.substr(at);
    EXPECT_THROW((void)json_dump(broken), nlohmann::json::type_error) << "at " << at;
  }
}

TEST(JsonParse, FloatText) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole floats keep ".0". 1e15 is written out while 1e16 switches to an exponent, and 1e-5 is
  // written out while 1e-7 uses one. Exponents carry no '+' and no leading zeros, and 0.1 + 0.2
  // gets the shortest digits that read back to the same double.
  const Case cases[] = {
      {1.5, "1.5"},
      {2.0, "2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e17, "1.25e17"},
      {0.001, "0.001"},
      {1e-5, "0.00001"},
      {1e-7, "1e-7"},
      {-2.5e-9, "-2.5e-9"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_float_text(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace quorvel::base
