#pragma once

// Keeping items on this device and freeing up space. The pin state lives in the file system: the web UI's
// command sets it, or the file explorer does; then what it asks for is carried out: a pinned file whose data
// is not here is read in the background, an unpinned in-sync placeholder gives up its data, and a folder
// passes this on to everything inside it.

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "src/error.hpp"

namespace quorvel::drive {

class WindowsDriveHost;

// `set_offline` of the platform: `host` is the running sync root's (null while Drive is off); `path` an item
// in the Drive folder. Pins (keep) or unpins it with everything inside, then carries the state out. Runs on
// the blocking pool; the caller holds no lock.
std::expected<void, CommandError> drive_platform_set_offline(const std::shared_ptr<WindowsDriveHost>& host,
                                                             std::string_view path, bool keep);

// Carries out the item's pin state, a folder's on everything inside it. Nothing for an item that cannot be
// read or has no pin state. Any thread; blocks only for dehydrations.
void drive_apply_pin_state(WindowsDriveHost& host, const std::filesystem::path& item);

// Queues the file's reading in on the host's hydration threads and returns at once.
void drive_hydrate_in_background(WindowsDriveHost& host, const std::filesystem::path& file);

}  // namespace quorvel::drive
