#include "src/prefs/prefs_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>

#include "base/clock.hpp"
#include "base/encoding.hpp"
#include "base/log.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::config";
constexpr std::string_view kTemporaryInfix = ".tmp-";

std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::system_category()));
}

// Creates or truncates `path`, writes every byte and flushes it to the disk before closing, so the rename
// that follows can never put an empty or partly written file in the record's place.
std::expected<void, std::error_code> write_durably(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      auto failed = last_error();
      ::close(fd);
      return failed;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) {
    auto failed = last_error();
    ::close(fd);
    return failed;
  }
  if (::close(fd) != 0) return last_error();
  return {};
}

// The temporary file's name need only differ from another save's: the system's random source is read
// directly, since the crypto library's generator costs its own start-up (the first run saves while the first
// window is being made).
std::string temporary_suffix() {
  std::random_device random;
  const uint32_t high = random(), low = random();
  const uint8_t bytes[6] = {static_cast<uint8_t>(high >> 24), static_cast<uint8_t>(high >> 16),
                            static_cast<uint8_t>(high >> 8),  static_cast<uint8_t>(high),
                            static_cast<uint8_t>(low >> 8),   static_cast<uint8_t>(low)};
  return base::hex_lower(bytes);
}

// A save cut short by a crash leaves its temporary file behind; nothing else will ever remove it.
void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
  std::error_code ec;
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

// Moves a file start-up could not read out of the way of the first save. Fails only when the file is there
// and stays there.
std::expected<void, std::error_code> set_aside_unreadable(const fs::path& path, const std::string& reason) {
  fs::path aside = path;
  aside += ".bad";
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(ec);
  log::warn(kLog, "desktop prefs couldn't be read ({}); moved the file aside to {}", reason, aside.string());
  return {};
}

}  // namespace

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
  // One save at a time in the process: the sweep of old temporary files must not take another save's own.
  static std::mutex one_at_a_time;
  std::lock_guard held(one_at_a_time);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  remove_stale_temporaries(path);
  fs::path temporary = path;
  temporary += std::string(kTemporaryInfix) + temporary_suffix();
  if (auto written = write_durably(temporary, prefs::desktop_prefs_write(prefs)); !written) {
    fs::remove(temporary, ec);
    return written;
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
  if (state.unreadable_file) {
    // Never replace the user's file unseen: when it cannot be moved aside, it stays and this save waits.
    if (auto aside = set_aside_unreadable(state.prefs_path, *state.unreadable_file); !aside) {
      log::warn(kLog, "couldn't save desktop prefs: the unreadable file couldn't be moved aside: {}",
                aside.error().message());
      return;
    }
    state.unreadable_file.reset();
  }
  if (auto saved = prefs_save(state.prefs_path, copy.prefs); !saved) {
    log::warn(kLog, "couldn't save desktop prefs: {}", saved.error().message());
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
