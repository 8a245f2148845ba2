/*
 * Checks the base64, base64url and hex codecs against known vectors and their refusal of every
 * text but the canonical one. It also checks the SHA-256, random and constant-time helpers.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace quorvel::base {
namespace {

// Copies the decoded bytes into a string so they compare with the case's text.
std::string text_of(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Encoding, Rfc4648Vectors) {
  struct Case {
    const char* in;
    const char* base64;
    const char* base64url;
  };
  // The base64url column is the base64 text without its '=' padding: the one byte "f" gives "Zg=="
  // and "Zg".
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(std::string_view(c.in)), c.base64) << c.in;
    EXPECT_EQ(base64url_encode(std::string_view(c.in)), c.base64url) << c.in;
    EXPECT_EQ(text_of(*base64_decode(c.base64)), c.in);
    EXPECT_EQ(text_of(*base64url_decode(c.base64url)), c.in);
  }
}

TEST(Encoding, UrlAlphabetAndRejections) {
  // The three bytes split into the 6-bit groups 62, 63, 62, 63, the two values whose characters
  // differ between the alphabets.
  const uint8_t bytes[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_FALSE(base64url_decode("Zg=="));  // padding is not part of the unpadded form
  EXPECT_FALSE(base64url_decode("Z"));
  // Two characters carry 12 bits, of which one byte uses 8. 'h' is 33 and leaves the low bits
  // 0001, while 'g' (32) leaves 0000 and decodes.
  EXPECT_FALSE(base64url_decode("Zh"));  // non-zero leftover bits
  EXPECT_FALSE(base64_decode("Zm9"));
  EXPECT_FALSE(hex_decode("0g"));
  // Decoding takes either letter case; hex_lower always writes lowercase.
  EXPECT_EQ(hex_lower(*hex_decode("00FFa0")), "00ffa0");
}

// Each byte string has exactly one accepted spelling in each encoding.
TEST(Encoding, DecodersRefuseAnythingButTheCanonicalText) {
  // The list holds missing and excess padding, non-zero leftover bits, whitespace, a url-alphabet
  // character and data after padding.
  const char* base64[] = {"Zg",    "Zg=",   "Zg===", "Zh==",         "Zm9v\n",
                          " Zm9v", "Zm9v=", "Zm-v",  "Zm9vYg==Zg==", "="};
  for (const char* text : base64) EXPECT_FALSE(base64_decode(text)) << text;
  const char* base64url[] = {"Zg=", "Zm+v", "Zm/v", "Zm9v ", "Z", "Zh"};
  for (const char* text : base64url) EXPECT_FALSE(base64url_decode(text)) << text;
  const char* hex[] = {"a", "abc", "0x00", "00 ff", "zz", "00:ff"};
  for (const char* text : hex) EXPECT_FALSE(hex_decode(text)) << text;
  EXPECT_EQ(base64_decode("")->size(), 0u);
  EXPECT_EQ(base64url_decode("")->size(), 0u);
  EXPECT_EQ(hex_decode("")->size(), 0u);
  EXPECT_EQ(hex_lower({}), "");
  EXPECT_EQ(base64url_encode(std::span<const uint8_t>()), "");
  const uint8_t bytes[] = {0x00, 0x01, 0xfe};
  // The prefix is counted in bytes and stops at the end: 2 gives four digits, and 9 gives all
  // three bytes.
  EXPECT_EQ(hex_lower_prefix(bytes, 2), "0001");
  EXPECT_EQ(hex_lower_prefix(bytes, 9), "0001fe");
}

TEST(Crypto, Sha256Vectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  pieces.update("bc");
  // Feeding the text in pieces must give the same digest as hashing it at once.
  EXPECT_EQ(pieces.finish(), sha256("abc"));
  // A 32-byte digest is ten full groups plus two bytes, so its base64 ends in one '='.
  EXPECT_EQ(base64_encode(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

// The PKCE example of RFC 7636 appendix B: the challenge is base64url(SHA-256(verifier)).
TEST(Crypto, Rfc7636Challenge) {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  EXPECT_EQ(base64url_encode(sha256(verifier)), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const uint8_t octets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                            22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
  // 32 bytes make 43 unpadded characters, the verifier's length.
  EXPECT_EQ(base64url_encode(octets), verifier);
}

TEST(Crypto, RandomAndConstantTimeEqual) {
  // Two 32-byte draws are compared; an accidental match is a negligible chance.
  EXPECT_NE(random_bytes(32), random_bytes(32));
  for (int i = 0; i < 100; ++i) EXPECT_LT(random_below(3), 3u);
  EXPECT_TRUE(constant_time_equal("state-1", "state-1"));
  EXPECT_FALSE(constant_time_equal("state-1", "state-2"));
  // Texts of different lengths compare unequal.
  EXPECT_FALSE(constant_time_equal("state", "state-1"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

}  // namespace
}  // namespace quorvel::base
