#pragma once

// The updater facility's HTTP traffic, on the program's transfer client: redirects followed, a transfer
// without data for 60 s ends.

#include "framework/facilities/updater.hpp"

namespace quorvel::updater {

framework::UpdaterFetch updater_http_fetch();

}  // namespace quorvel::updater
