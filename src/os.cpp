#include "src/os.hpp"

#include <atomic>

#include "base/fatal.hpp"

namespace quorvel {

namespace {
std::atomic<platform::Platform*> installed{nullptr};
}

platform::Platform& os() {
  platform::Platform* bundle = installed.load(std::memory_order_acquire);
  if (!bundle) base::fatal("no operating-system facilities installed");
  return *bundle;
}

void os_install(platform::Platform* bundle) {
  installed.store(bundle, std::memory_order_release);
}

}  // namespace quorvel
