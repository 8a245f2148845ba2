#pragma once

// The files this run saved or downloaded: the only paths the web UI may ask to reveal.

#include <filesystem>
#include <set>

#include "base/locked.hpp"

namespace quorvel::files {

struct FilesState {
  base::Locked<std::set<std::filesystem::path>> paths{"files lock"};
};

}  // namespace quorvel::files
