#pragma once

// Runs a callback the way the system calls the program back: on a thread of its own, not the caller's.
// The emulation waits for the callback to return, so a test that raises an event sees its effects next.

#include <functional>
#include <thread>

namespace quorvel::platform::emulated {

inline void call_on_system_thread(const std::function<void()>& callback) {
  std::thread system_thread(callback);
  system_thread.join();
}

}  // namespace quorvel::platform::emulated
