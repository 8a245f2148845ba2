// Minisign public keys and signatures: the first line of the input is taken as the key's Base64 text, the
// rest as the signature's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view key_text = input.substr(0, newline);
  const std::string_view signature =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  auto key = quorvel::base::minisign_public_key_read(key_text);
  if (!key) return 0;
  static constexpr uint8_t kData[] = {'M', 'Z'};
  auto verified = quorvel::base::minisign_verify(*key, kData, signature);
  // Every refusal says why.
  if (!verified && verified.error().empty()) std::abort();
  return 0;
}
