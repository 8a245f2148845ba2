/*
 * Records installer runs instead of starting anything. Each run checks its failure switch, reads
 * the whole file, and appends the path, the SHA-256 hex digest of the bytes and the mode under the
 * lock.
 */
#include "platform/emulated/emulated_installer.hpp"

#include <fstream>
#include <iterator>

#include "base/crypto.hpp"

namespace quorvel::platform::emulated {

EmulatedInstaller::EmulatedInstaller() : failures_({"installer.run"}), runs_("installer runs lock") {}

std::expected<void, PlatformError> EmulatedInstaller::run(const std::filesystem::path& file,
                                                          std::string_view mode) {
  if (auto failure = failures_.check("installer.run", file.string())) return std::unexpected(*failure);
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::unexpected(PlatformError{PlatformErrorCode::not_found, "the installer file isn't there", 2});
  // The digest comes from the bytes read at this moment, so a later change to the file does not
  // alter a recorded run.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  runs_.lock()->push_back(InstallerRun{file, base::sha256_hex(bytes), std::string(mode)});
  return {};
}

std::vector<InstallerRun> EmulatedInstaller::runs() const {
  // Returns a copy made under the lock, so the caller can read it while new runs are recorded.
  return *runs_.lock();
}

}  // namespace quorvel::platform::emulated
