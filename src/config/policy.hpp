#pragma once

// The administrator's policy values under "SOFTWARE\Policies\Quorvel\Desktop", read the way the program has
// always read them: texts from REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ; switches from 4-byte DWORDs (either
// byte order) or from texts such as "yes" and "off". The keys are asked in order (machine before user) until
// one decides.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::config {

inline constexpr std::string_view kPolicyKeyPath = "SOFTWARE\\Policies\\Quorvel\\Desktop";

// Registry type numbers as stored.
enum RegistryType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegMultiSz = 7,
  kRegQword = 11,
};

struct PolicyValue {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

// One open policy key. query() answers the value's type and bytes, or nothing when the value is missing or
// cannot be read.
class PolicyKey {
 public:
  virtual ~PolicyKey() = default;
  virtual std::optional<PolicyValue> query(std::string_view name) const = 0;
};

using PolicyKeys = std::vector<const PolicyKey*>;

// The text of a value of a text type (unpaired surrogates as U+FFFD, final NULs removed, the other NULs of a
// REG_MULTI_SZ as line feeds); nothing for other types and for type numbers 12 and above.
std::optional<std::string> policy_decode_text(const PolicyValue& value);
// A switch from a 4-byte DWORD, else from its text; nothing when the value does not decide.
std::optional<bool> policy_decode_switch(const PolicyValue& value);

std::optional<std::string> policy_read_string(const PolicyKeys& keys, std::string_view name);
std::optional<bool> policy_read_bool(const PolicyKeys& keys, std::string_view name);

}  // namespace quorvel::config
