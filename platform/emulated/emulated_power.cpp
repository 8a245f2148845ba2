/*
 * Registrations append callbacks under a lock. Raising copies the list and runs the callbacks
 * through call_on_system_thread. The network side also keeps the current connectivity, which a
 * registration can report at once.
 */
#include "platform/emulated/emulated_power.hpp"

#include "platform/emulated/system_thread.hpp"

namespace quorvel::platform::emulated {

namespace {

constexpr std::uint32_t kGeneralFailure = 31;

std::uint32_t registration_failure(const PlatformError& error) {
  // A switch error whose system_code is 0 answers 31, and one with system_code 5 answers 5; a
  // successful registration answers 0.
  return error.system_code != 0 ? error.system_code : kGeneralFailure;
}

}  // namespace

EmulatedPower::EmulatedPower()
    : failures_({"power.register_suspend_resume"}), callbacks_("power callbacks lock") {}

std::uint32_t EmulatedPower::register_suspend_resume(PowerCallback callback) {
  if (auto failure = failures_.check("power.register_suspend_resume")) return registration_failure(*failure);
  callbacks_.lock()->push_back(std::move(callback));
  return 0;
}

std::size_t EmulatedPower::registrations() const {
  return callbacks_.lock()->size();
}

void EmulatedPower::raise(std::uint32_t event_type) {
  // Copied so that a callback may register another without deadlocking.
  std::vector<PowerCallback> callbacks = *callbacks_.lock();
  // The lambda captures locals by reference, which holds because raising returns only after the
  // callbacks have returned.
  call_on_system_thread([&] {
    for (const auto& callback : callbacks) callback(event_type);
  });
}

void EmulatedPower::raise_user_resume() {
  // Always raises resume_automatic first, then resume_suspend.
  raise(power_event::resume_automatic);
  raise(power_event::resume_suspend);
}

EmulatedNetwork::EmulatedNetwork()
    : failures_({"network.register_connectivity_change"}), state_("network callbacks lock") {}

std::uint32_t EmulatedNetwork::register_connectivity_change(NetworkCallback callback,
                                                            InitialNotification initial) {
  if (auto failure = failures_.check("network.register_connectivity_change"))
    return registration_failure(*failure);
  NetworkConnectivityHint current;
  {
    auto state = state_.lock();
    state->callbacks.push_back(callback);
    current = state->current;
  }
  // The callback is added and the current hint read under one lock. The initial call runs after
  // the lock is released, so the callback may register another without deadlocking.
  if (initial == InitialNotification::yes) call_on_system_thread([&] { callback(current); });
  return 0;
}

std::size_t EmulatedNetwork::registrations() const {
  return state_.lock()->callbacks.size();
}

void EmulatedNetwork::raise_change(NetworkConnectivityHint hint) {
  std::vector<NetworkCallback> callbacks;
  {
    auto state = state_.lock();
    state->current = hint;
    // The hint is updated and the callbacks copied under the same lock, so a registration made at
    // the same time sees either the old list with the new hint or the new list.
    callbacks = state->callbacks;
  }
  call_on_system_thread([&] {
    for (const auto& callback : callbacks) callback(hint);
  });
}

}  // namespace quorvel::platform::emulated
