#pragma once

// The random identifier of this installation, kept in the file "installation-id" of the application data
// folder: the sign-in's device record carries it and the updater's rollout bucket derives from it. Made on
// first need.

#include <filesystem>
#include <string>

namespace quorvel {

// The id of the application data folder's file (see installation_id_in).
std::string installation_id();

// The id in the file "installation-id" of `folder`, or a new one that is written there. Never fails: when the
// file cannot be written the new id is answered all the same. Blocking (file I/O); any thread. Callers in
// one process that race on the first run get one id.
std::string installation_id_in(const std::filesystem::path& folder);

}  // namespace quorvel
