#pragma once

// The preferences held by the application and how they reach the disk. Every writer follows one pattern:
// change the record under "prefs lock", copy it, release the lock, then save the copy; a failed save is
// logged and the change stays in memory.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/locked.hpp"
#include "src/config/runtime_config.hpp"
#include "src/prefs/desktop_prefs.hpp"

namespace quorvel {

// The application-wide configuration: the run's RuntimeConfig (never written after start-up), the
// preferences, and the path of "prefs.json".
struct ConfigState {
  // `unreadable`: why the file found at start could not be used, when there was one and it could not.
  ConfigState(config::RuntimeConfig config, prefs::DesktopPrefs prefs, std::filesystem::path prefs_path,
              std::optional<std::string> unreadable = std::nullopt)
      : config("config lock", std::move(config)),
        prefs("prefs lock", std::move(prefs)),
        prefs_path(std::move(prefs_path)),
        unreadable_file(std::move(unreadable)) {}

  base::RwLocked<config::RuntimeConfig> config;
  base::Locked<prefs::DesktopPrefs> prefs;
  const std::filesystem::path prefs_path;

  // Orders the copies that saves write: each copy taken under "prefs lock" gets the next number, and a save
  // never replaces a file written from a later copy.
  std::atomic<uint64_t> copies_taken{0};
  std::mutex save_mutex;
  uint64_t last_saved_copy = 0;  // under save_mutex
  // Set while "prefs.json" still holds a file start-up could not read: the first save moves it aside to
  // "prefs.json.bad" before replacing it, so the user's settings can still be recovered by hand. Under
  // save_mutex.
  std::optional<std::string> unreadable_file;
};

// A copy of the preferences with its place in the order of copies.
struct PrefsCopy {
  prefs::DesktopPrefs prefs;
  uint64_t sequence = 0;
};

config::RuntimeConfig config_snapshot(ConfigState& state);
// A copy of the preferences with `managed` taken from the runtime configuration.
prefs::DesktopPrefs prefs_snapshot(ConfigState& state);
// True while the preferences' pause time lies in the future.
bool prefs_notifications_paused(ConfigState& state);

// Writes the record as the whole file, through a temporary file beside it that is flushed to disk and renamed
// over it, so a crash leaves either the old or the new file whole; the temporary files of saves a crash cut
// short are removed. Creates the folder when missing. Fails with the system's own error.
std::expected<void, std::error_code> prefs_save(const std::filesystem::path& path,
                                                const prefs::DesktopPrefs& prefs);

// Takes a numbered copy; call with "prefs lock" held.
PrefsCopy prefs_copy_locked(ConfigState& state, const prefs::DesktopPrefs& prefs);
// Saves a numbered copy unless a later copy was already saved; logs "couldn't save desktop prefs: {}" on
// failure. The first save over a file start-up could not read moves that file aside first (one warn line).
void prefs_save_copy(ConfigState& state, const PrefsCopy& copy);
// The writers' pattern in one call: `change` runs under "prefs lock", then the copy is saved.
void prefs_update(ConfigState& state, const std::function<void(prefs::DesktopPrefs&)>& change);

}  // namespace quorvel
