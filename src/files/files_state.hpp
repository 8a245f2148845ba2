#pragma once

// The files this run saved or downloaded: the only paths the web UI may ask to reveal. Paths compare as
// Windows compares them here: component by component, "/" and "\" both separating, letter case counting.

#include <set>
#include <string>
#include <string_view>

#include "base/locked.hpp"

namespace quorvel::files {

// The form a path is kept and looked up in: every run of separators ("/" or "\") as one "/".
std::string files_path_key(std::string_view path);

struct FilesState {
  base::Locked<std::set<std::string>> paths{"files lock"};
};

}  // namespace quorvel::files
