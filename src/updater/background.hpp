#pragma once

// The updater's background work: the loop of automatic checks, the idle watch that offers a downloaded update
// once the user has been away for half an hour, and the ten-minute countdown of a forced update.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace quorvel::updater {

inline constexpr auto kFirstCheckDelay = std::chrono::seconds(20);
inline constexpr auto kCheckInterval = std::chrono::seconds(14400);
inline constexpr auto kIdleBeforeOffer = std::chrono::seconds(1800);
inline constexpr auto kIdlePoll = std::chrono::seconds(60);
inline constexpr unsigned kCountdownSeconds = 600;

// From the setup step: starts the loop when automatic updates are on; else logs that the organization turned
// them off.
void updater_start(const framework::App& app);
// 20 s, then a background check every 14400 s after the previous one ended; runs until the process ends.
boost::asio::awaitable<void> updater_check_loop(framework::App app);
// Starts the idle watch for a downloaded update of `version`.
void updater_spawn_idle_watch(const framework::App& app, std::string version);
// Sends "quorvel://update-countdown" from 600 s down to 60 s, a minute apart, then installs the waiting
// update and restarts when that worked. The starter claims UpdaterState::counting_down; the task clears it as
// it ends.
boost::asio::awaitable<void> updater_countdown_task(framework::App app);

}  // namespace quorvel::updater
