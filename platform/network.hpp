#pragma once

// Network-connectivity change notifications: a hint that connections may have broken.

#include <cstdint>
#include <functional>

namespace quorvel::platform {

enum class NetworkConnectivityLevel {
  unknown,
  none,
  local_access,
  internet_access,
  constrained_internet_access,
  hidden,
};

struct NetworkConnectivityHint {
  NetworkConnectivityLevel level = NetworkConnectivityLevel::unknown;

  bool operator==(const NetworkConnectivityHint&) const = default;
};

// Called on a thread of the system for every change; must return quickly and never block.
using NetworkCallback = std::function<void(const NetworkConnectivityHint& hint)>;

enum class InitialNotification { no, yes };

class NetworkNotifications {
 public:
  virtual ~NetworkNotifications() = default;

  // Registers `callback` for the rest of the process. With InitialNotification::yes the callback is also
  // called once at once with the current connectivity. Answers 0 on success, else the system's error code,
  // and then the callback is never called.
  virtual std::uint32_t register_connectivity_change(NetworkCallback callback,
                                                     InitialNotification initial) = 0;
};

}  // namespace quorvel::platform
