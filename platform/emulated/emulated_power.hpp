#pragma once

// Power and network notifications that a test or the demo raises, acting as the system. Each event reaches
// every registered callback on a thread that is not the caller's; raising returns once the callbacks have
// returned.
//
// Failure switches (no subject): "power.register_suspend_resume", "network.register_connectivity_change".
// A failed registration answers the switch's error's system_code (31, a general failure, when it is 0).

#include <cstdint>
#include <vector>

#include "base/locked.hpp"
#include "platform/emulated/failure_switches.hpp"
#include "platform/network.hpp"
#include "platform/power.hpp"

namespace quorvel::platform::emulated {

class EmulatedPower final : public PowerNotifications {
 public:
  EmulatedPower();

  std::uint32_t register_suspend_resume(PowerCallback callback) override;

  FailureSwitches& failures() { return failures_; }
  std::size_t registrations() const;

  // Raises one event of the system's number (power_event::suspend, ...; other numbers too).
  void raise(std::uint32_t event_type);
  void raise_suspend() { raise(power_event::suspend); }
  // A wake with nobody at the machine: resume_automatic alone.
  void raise_automatic_resume() { raise(power_event::resume_automatic); }
  // A wake by the user: resume_automatic, then resume_suspend.
  void raise_user_resume();

 private:
  FailureSwitches failures_;
  mutable base::Locked<std::vector<PowerCallback>> callbacks_;
};

class EmulatedNetwork final : public NetworkNotifications {
 public:
  EmulatedNetwork();

  std::uint32_t register_connectivity_change(NetworkCallback callback, InitialNotification initial) override;

  FailureSwitches& failures() { return failures_; }
  std::size_t registrations() const;

  // Makes `hint` the current connectivity and notifies every callback.
  void raise_change(NetworkConnectivityHint hint = {NetworkConnectivityLevel::internet_access});

 private:
  struct State {
    std::vector<NetworkCallback> callbacks;
    NetworkConnectivityHint current{NetworkConnectivityLevel::internet_access};
  };

  FailureSwitches failures_;
  mutable base::Locked<State> state_;
};

}  // namespace quorvel::platform::emulated
