#include <set>

#include <gtest/gtest.h>

#include "base/semver.hpp"
#include "base/uuid.hpp"

namespace quorvel::base {
namespace {

TEST(Uuid, NewV4IsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::new_v4();
    EXPECT_EQ(id.version(), 4);
    EXPECT_EQ(id.bytes()[8] & 0xc0, 0x80);  // RFC variant
    const std::string text = id.hyphenated();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_EQ(Uuid::parse(text), id);
    EXPECT_EQ(id.simple().size(), 32u);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParsesTheFourForms) {
  const auto expected = Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->bytes()[0], 0x67);
  EXPECT_EQ(expected->bytes()[15], 0xc8);
  EXPECT_EQ(expected->simple(), "67e5504410b1426f9247bb680e5fe0c8");
  for (const char* text :
       {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    EXPECT_EQ(Uuid::parse(text), expected) << text;
  }
  for (const char* text :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8a",
        "67e55044x10b1-426f-9247-bb680e5fe0c8", "67e5504410b1-426f-9247-bb680e5fe0c8-",
        "g7e55044-10b1-426f-9247-bb680e5fe0c8", " 67e55044-10b1-426f-9247-bb680e5fe0c8",
        "{67e5504410b1426f9247bb680e5fe0c8}", "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(SemVer, ParsesAndRejects) {
  auto full = SemVer::parse("1.0.5-beta.11+exp.sha.5114f85");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 1u);
  EXPECT_EQ(full->minor, 0u);
  EXPECT_EQ(full->patch, 5u);
  EXPECT_EQ(full->pre, "beta.11");
  EXPECT_EQ(full->build, "exp.sha.5114f85");
  EXPECT_EQ(full->text(), "1.0.5-beta.11+exp.sha.5114f85");
  for (const char* text : {"0.0.0", "1.0.0-x-y-z.--", "1.0.0+21AF26D3----117B344092BD", "1.0.0+001",
                           "18446744073709551615.0.0", "1.0.0-0A.is.legal"}) {
    EXPECT_TRUE(SemVer::parse(text)) << text;
  }
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3-a_b",
                           "1.2.3+a..b",
                           "18446744073709551616.0.0",
                           "1.2.-3",
                           "1.2.3-beta+",
                           "a.b.c"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
}

TEST(SemVer, PrecedenceAndOrder) {
  // Each version orders strictly before the next, by precedence.
  const char* ascending[] = {"1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.5",
                             "1.0.10",
                             "1.1.0",
                             "2.0.0-0",
                             "2.0.0-99999999999999999999",
                             "2.0.0",
                             "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = *SemVer::parse(ascending[i]);
    const auto b = *SemVer::parse(ascending[i + 1]);
    EXPECT_EQ(semver_precedence(a, b), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(semver_precedence(b, a), std::strong_ordering::greater) << ascending[i + 1];
    EXPECT_LT(a, b) << ascending[i];
  }
  // Build metadata has no say in precedence but breaks ties in the total order.
  const auto plain = *SemVer::parse("1.0.5");
  const auto built = *SemVer::parse("1.0.5+build.2");
  const auto later = *SemVer::parse("1.0.5+build.10");
  EXPECT_EQ(semver_precedence(plain, built), std::strong_ordering::equal);
  EXPECT_EQ(semver_precedence(built, later), std::strong_ordering::equal);
  EXPECT_LT(plain, built);
  EXPECT_LT(built, later);
  EXPECT_LT(*SemVer::parse("1.0.0+9"), *SemVer::parse("1.0.0+a"));
  EXPECT_EQ(*SemVer::parse("1.0.0-rc.1+x"), *SemVer::parse("1.0.0-rc.1+x"));
}

}  // namespace
}  // namespace quorvel::base
