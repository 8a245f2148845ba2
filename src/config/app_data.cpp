#include "src/config/app_data.hpp"

#include <system_error>

#include "src/os.hpp"

namespace quorvel::config {

namespace {
// The same text names the package, the toasts' sender and the application user model id.
constexpr const char* kFolderName = "com.quorvel.desktop";
}  // namespace

std::filesystem::path app_data_dir() {
  auto roaming = os().known_folders.path(platform::KnownFolder::roaming_app_data);
  if (roaming) return *roaming / kFolderName;
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec) / kFolderName;
}

}  // namespace quorvel::config
