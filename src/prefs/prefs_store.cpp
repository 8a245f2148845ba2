#include "src/prefs/prefs_store.hpp"

#include <fstream>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/log.hpp"

namespace quorvel {

namespace fs = std::filesystem;

config::RuntimeConfig config_snapshot(ConfigState& state) {
  return *state.config.read();
}

prefs::DesktopPrefs prefs_snapshot(ConfigState& state) {
  prefs::DesktopPrefs copy = prefs::desktop_prefs_clone(*state.prefs.lock());
  copy.managed = config_snapshot(state).managed;
  return copy;
}

bool prefs_notifications_paused(ConfigState& state) {
  auto held = state.prefs.lock();
  return held->notifications_paused_until && base::now_ms() < *held->notifications_paused_until;
}

std::expected<void, std::error_code> prefs_save(const fs::path& path, const prefs::DesktopPrefs& prefs) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  const std::string text = prefs::desktop_prefs_write(prefs);
  // A name of its own per save, so two saves never write into one temporary file.
  fs::path temporary = path;
  temporary += ".tmp-" + base::hex_lower(base::random_bytes(6));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(std::make_error_code(std::errc::permission_denied));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ec);
      return std::unexpected(std::make_error_code(std::errc::io_error));
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(ec);
  }
  return {};
}

PrefsCopy prefs_copy_locked(ConfigState& state, const prefs::DesktopPrefs& prefs) {
  return PrefsCopy{prefs::desktop_prefs_clone(prefs), state.copies_taken.fetch_add(1) + 1};
}

void prefs_save_copy(ConfigState& state, const PrefsCopy& copy) {
  std::lock_guard held(state.save_mutex);
  if (copy.sequence < state.last_saved_copy) return;
  if (auto saved = prefs_save(state.prefs_path, copy.prefs); !saved) {
    log::warn("quorvel_desktop_lib::config", "couldn't save desktop prefs: {}", saved.error().message());
    return;
  }
  state.last_saved_copy = copy.sequence;
}

void prefs_update(ConfigState& state, const std::function<void(prefs::DesktopPrefs&)>& change) {
  PrefsCopy copy;
  {
    auto held = state.prefs.lock();
    change(*held);
    copy = prefs_copy_locked(state, *held);
  }
  prefs_save_copy(state, copy);
}

}  // namespace quorvel
