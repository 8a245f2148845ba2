#pragma once

// The update that was downloaded and verified and waits to be installed, and the lock that runs update checks
// one at a time.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/locked.hpp"
#include "build_settings.hpp"
#include "runtime/async_mutex.hpp"

namespace quorvel::updater {

struct PendingUpdate {
  std::string version;
  std::string current_version;
  std::string download_url;
  std::string signature;
  std::string raw_manifest;
  std::vector<uint8_t> installer;
  // The running version is below the manifest's minimum: the update installs at the end of a countdown.
  bool forced = false;
};

struct UpdaterState {
  base::Locked<std::optional<PendingUpdate>> pending{"updater lock"};
  runtime::AsyncMutex check_lock;
  // Whether a countdown runs; claimed by the check that starts one, cleared by the countdown as it ends.
  std::atomic<bool> counting_down{false};
  // The download host of the manifests, with a port where it is not 443 (tests point it at their own).
  std::string update_host = build::kUpdateHost;
};

}  // namespace quorvel::updater
