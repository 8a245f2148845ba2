#pragma once

// The menus' own state: the zoom level each window was last given from a menu.

#include <map>
#include <string>

#include "base/locked.hpp"

namespace quorvel::menu {

struct MenuState {
  // Window label to the index into the zoom steps; made on a window's first zoom action and kept after the
  // window is gone, so a rebuilt window zooms on from where it was.
  base::Locked<std::map<std::string, unsigned>> zoom_levels{"zoom lock"};
};

}  // namespace quorvel::menu
