// Minisign public keys and signatures: the first line of the input is taken as the key's Base64 text, the
// rest as the signature's. Every refusal says why.

#include "base/minisign.hpp"
#include "fuzz/check.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const auto newline = input.find('\n');
  const std::string_view signature =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  auto key = base::minisign_public_key_read(input.substr(0, newline));
  if (!key) {
    FUZZ_CHECK(!key.error().empty());
    return 0;
  }
  static constexpr unsigned char kData[] = {'M', 'Z'};
  auto verified = base::minisign_verify(*key, kData, signature);
  FUZZ_CHECK(verified || !verified.error().empty());
  return 0;
}
