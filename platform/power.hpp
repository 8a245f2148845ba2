#pragma once

// Suspend and resume notifications. The event types are the system's numbers; the program acts on three of
// them and ignores the others.

#include <cstdint>
#include <functional>

namespace quorvel::platform {

namespace power_event {
// The system is going to sleep.
inline constexpr std::uint32_t suspend = 4;
// The system woke up because of the user (follows resume_automatic when someone is there).
inline constexpr std::uint32_t resume_suspend = 7;
// The system woke up, whatever the reason.
inline constexpr std::uint32_t resume_automatic = 18;
}  // namespace power_event

// Called on a thread of the system with the event type; must return quickly and never block.
using PowerCallback = std::function<void(std::uint32_t event_type)>;

class PowerNotifications {
 public:
  virtual ~PowerNotifications() = default;

  // Registers `callback` for the rest of the process (it is never unregistered). Answers 0 on success,
  // else the system's error code, and then the callback is never called.
  virtual std::uint32_t register_suspend_resume(PowerCallback callback) = 0;
};

}  // namespace quorvel::platform
