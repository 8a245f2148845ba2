#pragma once

// The process's explicit application user model id: the identity under which the taskbar groups the
// process's windows and the system shows its toasts. Its registry key (display name, icon) is written by the
// program through the registry.

#include <expected>
#include <string_view>

#include "platform/error.hpp"

namespace quorvel::platform {

inline constexpr std::size_t kAppUserModelIdMaxLength = 128;

// Any thread; usually set once at setup, before any window or toast.
class AppUserModelId {
 public:
  virtual ~AppUserModelId() = default;

  // An empty id, one with a space or one over 128 UTF-16 units: invalid_argument.
  virtual std::expected<void, PlatformError> set_for_process(std::string_view id) = 0;
};

}  // namespace quorvel::platform
