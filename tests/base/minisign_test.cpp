#include "base/minisign.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/minisign_signer.hpp"

namespace quorvel::base {
namespace {

using namespace std::string_literals;

using testing::MinisignSigner;

std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string b64(std::string_view text) {
  return MinisignSigner::base64(text);
}

// Replaces line `index` of a signature file.
std::string with_line(const std::string& file, std::size_t index, std::string_view line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto end = file.find('\n', start);
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  lines[index] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class MinisignTest : public ::testing::Test {
 protected:
  MinisignSigner signer;
  MinisignPublicKey key = minisign_public_key_read(signer.public_key_base64()).value();
  const std::string data = "installer bytes\0 with a zero"s;
};

TEST_F(MinisignTest, BothFormsVerify) {
  for (auto form : {MinisignSigner::Form::prehashed, MinisignSigner::Form::legacy}) {
    EXPECT_TRUE(minisign_verify(key, bytes(data), signer.signature_base64(data, form)).has_value());
    // Windows line ends and a missing last line break read the same.
    std::string file = signer.signature_file(data, form);
    file.pop_back();
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(minisign_verify(key, bytes(data), b64(crlf)).has_value());
  }
}

TEST_F(MinisignTest, TheBuildsKeyReads) {
  auto built = minisign_public_key_read(build::kUpdatePubkey);
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_EQ(minisign_key_id_text(built->key_id), "97F53C4B0F8336F2");
}

TEST_F(MinisignTest, FailuresSayWhichCheckFailed) {
  MinisignSigner other;
  MinisignSigner same_id;
  same_id.set_key_id(signer.key_id());
  const std::string good = signer.signature_file(data);
  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"altered data", data + "!", b64(good), "the signature doesn't verify"},
      {"legacy form, altered data", data + "!", signer.signature_base64(data, MinisignSigner::Form::legacy),
       "the signature doesn't verify"},
      {"another key", data, other.signature_base64(data), nullptr},
      {"another key with the same id", data, same_id.signature_base64(data), "the signature doesn't verify"},
      {"altered trusted comment", data, b64(with_line(good, 2, "trusted comment: timestamp:1")),
       "the trusted comment's signature doesn't verify"},
      {"not Base64", data, "not base64!", "the signature isn't valid Base64"},
      {"signature line not Base64", data, b64(with_line(good, 1, "%%%")), "the signature line isn't valid"},
      {"global signature cut", data, b64(with_line(good, 3, "AAAA")), "the global signature isn't valid"},
      {"no trusted comment", data, b64(with_line(good, 2, "comment: x")),
       "the signature has no trusted comment"},
      {"no untrusted comment", data, b64(with_line(good, 0, "hello")),
       "the signature doesn't start with an untrusted comment"},
      {"missing lines", data, b64(good.substr(0, good.find("trusted comment: timestamp"))),
       "the signature doesn't have its four lines"},
      {"empty", data, "", "the signature doesn't have its four lines"},
      {"unknown algorithm", data,
       b64(with_line(good, 1, b64("Ex" + std::string(8, '\0') + std::string(64, '\0')))),
       "the signature's algorithm isn't known"},
  };
  for (const auto& c : cases) {
    auto verified = minisign_verify(key, bytes(c.data), c.signature);
    ASSERT_FALSE(verified.has_value()) << c.what;
    if (c.error) {
      EXPECT_EQ(verified.error(), c.error) << c.what;
    } else {
      EXPECT_EQ(verified.error(), "the signature's key id " + minisign_key_id_text(other.key_id()) +
                                      " isn't the key's " + minisign_key_id_text(signer.key_id()));
    }
  }
}

TEST_F(MinisignTest, MalformedKeysFailWithAText) {
  const std::string file = signer.public_key_file();
  const std::string key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  const std::pair<std::string, const char*> cases[] = {
      {"@@@", "the public key isn't valid Base64"},
      {b64(key_line + "\n"), "the public key doesn't start with an untrusted comment"},
      {b64("untrusted comment: x\n"), "the public key doesn't start with an untrusted comment"},
      {b64("untrusted comment: x\nAAAA\n"), "the public key's key line isn't an Ed25519 key"},
      {b64("untrusted comment: x\n" + b64("Ex" + std::string(40, '\0')) + "\n"),
       "the public key's key line isn't an Ed25519 key"},
      {b64(file + "extra\n"), "the public key has lines after its key"},
  };
  for (const auto& [text, error] : cases) {
    auto read = minisign_public_key_read(text);
    ASSERT_FALSE(read.has_value()) << error;
    EXPECT_EQ(read.error(), error);
  }
  EXPECT_TRUE(minisign_public_key_read(b64(file.substr(0, file.size() - 1))).has_value());
}

}  // namespace
}  // namespace quorvel::base
