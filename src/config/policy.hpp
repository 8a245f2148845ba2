#pragma once

// The administrator's policy values under "SOFTWARE\Policies\Quorvel\Desktop", read the way the program has
// always read them: texts from REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ; switches from 4-byte DWORDs (either
// byte order) or from texts such as "yes" and "off". The keys are asked in order (machine before user) until
// one decides.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.hpp"

namespace quorvel::config {

inline constexpr std::string_view kPolicyKeyPath = "SOFTWARE\\Policies\\Quorvel\\Desktop";

using PolicyKeys = std::vector<platform::RegistryKey*>;

// The policy key of one hive, opened for reading; nothing when it does not open.
std::unique_ptr<platform::RegistryKey> policy_key_open(platform::Registry& registry,
                                                       platform::RegistryHive hive);

// The text of a value of a text type (unpaired surrogates as U+FFFD, final NULs removed, the other NULs of a
// REG_MULTI_SZ as line feeds); nothing for other types.
std::optional<std::string> policy_decode_text(const platform::RegistryValue& value);
// A switch from a 4-byte DWORD, else from its text; nothing when the value does not decide.
std::optional<bool> policy_decode_switch(const platform::RegistryValue& value);

std::optional<std::string> policy_read_string(const PolicyKeys& keys, std::string_view name);
std::optional<bool> policy_read_bool(const PolicyKeys& keys, std::string_view name);

}  // namespace quorvel::config
