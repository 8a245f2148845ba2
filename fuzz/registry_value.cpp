// The administrator's policy values: any bytes under any type decode without harm, and what the registry
// helpers store decodes back to what was stored. The first byte picks the type; the rest is the value.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "fuzz/check.hpp"
#include "platform/registry.hpp"
#include "src/config/policy.hpp"

using namespace quorvel;
using platform::RegistryType;
using platform::RegistryValue;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  RegistryValue value;
  value.type = static_cast<RegistryType>(data[0] % 14);
  value.data.assign(data + 1, data + size);
  (void)config::policy_decode_text(value);
  (void)config::policy_decode_switch(value);

  const std::string_view rest = fuzz::text_of(data + 1, size - 1);
  if (value.data.size() == 4) {
    uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = number << 8 | value.data[i];
    FUZZ_CHECK(config::policy_decode_switch(platform::registry_dword(number)) == (number != 0));
    FUZZ_CHECK(config::policy_decode_switch(platform::registry_dword_big_endian(number)) == (number != 0));
  }
  if (base::is_valid_utf8(rest) && rest.find('\0') == std::string_view::npos) {
    const std::string text(rest);
    FUZZ_CHECK(config::policy_decode_text(platform::registry_sz(rest)) == text);
    FUZZ_CHECK(config::policy_decode_text(platform::registry_expand_sz(rest)) == text);
    // Each line becomes a text of a multi-string, and the decoder gives the lines back.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    const bool all_filled = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return !l.empty(); });
    if (all_filled) FUZZ_CHECK(config::policy_decode_text(platform::registry_multi_sz(lines)) == text);
  }
  return 0;
}
