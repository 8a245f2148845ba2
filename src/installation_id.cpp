#include "src/installation_id.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/locked.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "src/config/app_data.hpp"

namespace quorvel {
namespace {

// Reading and making the id are one step for the threads of this process, so that two first callers do not
// each make an id of their own.
base::Locked<bool> g_installation_id_lock("installation id lock");

std::optional<std::string> read_id(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::is_valid_utf8(bytes)) return std::nullopt;
  std::string trimmed(base::trim_unicode_whitespace(bytes));
  if (!base::Uuid::parse(trimmed)) return std::nullopt;
  return trimmed;
}

// Writes beside the file and renames over it, so a reader never meets half an id.
void write_id(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& id) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return;
  auto temporary = folder / ("installation-id." + base::hex_lower(base::random_bytes(6)) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << id;
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return;
    }
  }
  std::filesystem::rename(temporary, file, error);
  if (error) std::filesystem::remove(temporary, error);
}

}  // namespace

std::string installation_id_in(const std::filesystem::path& folder) {
  const auto file = folder / "installation-id";
  auto held = g_installation_id_lock.lock();
  if (auto existing = read_id(file)) return *existing;
  std::string id = base::Uuid::new_v4().hyphenated();
  write_id(folder, file, id);
  return id;
}

std::string installation_id() {
  return installation_id_in(config::app_data_dir());
}

}  // namespace quorvel
