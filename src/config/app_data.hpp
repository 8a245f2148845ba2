#pragma once

#include <filesystem>

namespace quorvel::config {

// The application data folder: the roaming application-data folder, or the system's temporary folder when
// that cannot be had, joined with the application's identifier.
std::filesystem::path app_data_dir();

}  // namespace quorvel::config
