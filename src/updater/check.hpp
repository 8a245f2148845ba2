#pragma once

// Update checks: which channel's manifest to read, whether this installation is inside the staged rollout,
// whether the update is forced, and what follows a download (the "quorvel://update-ready" event, the idle
// watch, the countdown).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::updater {

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  bool forced = false;
  bool disabled = false;

  bool operator==(const UpdateCheckResult&) const = default;
};

// {"available", "version", "forced", "disabled"}, in this order.
nlohmann::ordered_json update_check_result_serialize(const UpdateCheckResult& result);

// One whole check, the download included. Never fails: failures are logged and answer "not available".
// A task of the application's runtime.
boost::asio::awaitable<UpdateCheckResult> updater_run_check(framework::App app, bool interactive);

// The command: an interactive check, answered with its result.
boost::asio::awaitable<commands::Outcome> updater_check(framework::Invocation& call);

// The rollout bucket of an installation id: the first 8 bytes of the SHA-256 of its text, read big-endian,
// modulo 100.
unsigned updater_rollout_bucket(std::string_view installation_id);
// The manifest's "rolloutPercent" when it is an unsigned JSON integer; none (no staging) otherwise.
std::optional<uint64_t> updater_rollout_percent(const nlohmann::json& manifest);
// True when the running version orders before the manifest's "minimumVersion"; false when either does not
// read as a semantic version.
bool updater_is_forced(std::string_view running_version, const nlohmann::json& manifest);
// A channel that may go into the manifest's path: ASCII letters, digits, "-" and "_", not empty.
bool updater_channel_is_plain(std::string_view channel);

}  // namespace quorvel::updater
