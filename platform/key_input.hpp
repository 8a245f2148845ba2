#pragma once

// Synthesised keyboard input, delivered to the foreground window as if typed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/error.hpp"

namespace quorvel::platform {

enum class KeyDirection { down, up };

struct KeyEvent {
  // The Windows virtual-key code: 0x5B left Windows key, 0x12 Alt, 0x5A Z, ...
  std::uint16_t virtual_key = 0;
  KeyDirection direction = KeyDirection::down;

  bool operator==(const KeyEvent&) const = default;
};

// Any thread; the call does not wait for the input to be handled.
class KeyInput {
 public:
  virtual ~KeyInput() = default;

  // Queues the events in order as one uninterrupted sequence. Answers how many were queued; the system may
  // queue fewer (input blocked by another process) without an error.
  virtual std::expected<std::size_t, PlatformError> send(std::span<const KeyEvent> events) = 0;
};

}  // namespace quorvel::platform
