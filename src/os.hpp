#pragma once

// The operating system's facilities, as the program reaches them from anywhere: like the system calls they
// stand for, they are process-wide. Start-up installs the bundle before anything else runs; tests install
// their own emulated bundle with ScopedOs.

#include "platform/platform.hpp"

namespace quorvel {

// The installed bundle; a fatal error when none is installed.
platform::Platform& os();
// Installs `bundle` (not owned; it must outlive every user); nullptr removes it.
void os_install(platform::Platform* bundle);

class ScopedOs {
 public:
  explicit ScopedOs(platform::Platform& bundle) { os_install(&bundle); }
  ~ScopedOs() { os_install(nullptr); }
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;
};

}  // namespace quorvel
