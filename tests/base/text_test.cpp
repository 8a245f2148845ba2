#include "base/text.hpp"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(Text, IllFormedInputBecomesReplacementCharactersBothWays) {
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(utf8_to_utf16("a\xC3(b"), u"a\uFFFD(b");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string_view(u"\xD83D!")), "\xEF\xBF\xBD!");
  EXPECT_EQ(utf16_to_utf8_lossy(std::u16string_view(u"!\xDE00")), "!\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9"));
  EXPECT_FALSE(is_valid_utf8("h\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")) << "an encoded surrogate is not UTF-8";
}

// Every reader of UTF-8 decodes alike, as the WHATWG Encoding Standard does: one U+FFFD per maximal
// subpart of an ill-formed sequence.
TEST(Text, EveryReaderReplacesIllFormedSequencesAlike) {
  struct Case {
    std::string_view in;
    std::u16string_view out;
  };
  const Case cases[] = {
      {"\xE2\x82", u"\uFFFD"},  // a truncated sequence is one subpart
      {"\xE2\x82x", u"\uFFFDx"},
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\x80", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80\xE2", u"\U0001F600\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), utf16_to_utf8_lossy(c.out)) << c.in;
    EXPECT_FALSE(is_valid_utf8(c.in)) << c.in;
  }
  // White space is found past an ill-formed sequence just as the other readers step over it.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83x\xE2\x82 \xC2\xA0"), "x\xE2\x82");
}

TEST(Text, LittleEndianBytesRoundTripAndAnOddByteIsDropped) {
  auto bytes = utf16le_bytes(u"A\u20AC");
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0x00, 0xAC, 0x20}));
  EXPECT_EQ(utf16le_units(bytes), u"A\u20AC");
  bytes.push_back(0x42);
  EXPECT_EQ(utf16le_units(bytes), u"A\u20AC");
}

}  // namespace
}  // namespace quorvel::base
