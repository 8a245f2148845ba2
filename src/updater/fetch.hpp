#pragma once

// The updater facility's HTTP traffic, on the program's transfer client: https only, redirects included; a
// transfer without data for 60 s ends, as does one over the facility's size or time limit.

#include "framework/facilities/updater.hpp"

namespace quorvel::updater {

framework::UpdaterFetch updater_http_fetch();

}  // namespace quorvel::updater
