/*
 * Backs the logging facade with spdlog through a single heap-allocated Registry, which holds the
 * shared sink list, one logger per target built over that list, and the live captures. write()
 * drops lines below Info and escapes control characters. It then hands the escaped line to every
 * Capture and to the target's logger, whose sinks are standard output and, once init() succeeded,
 * the rotating file. A Capture registers its Impl with the Registry for its whole lifetime, and
 * the Registry appends to each Impl under that Impl's own mutex.
 */
#include "base/log.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace quorvel::log {

// Records are appended by Registry::capture on whichever thread writes and are read by the owning
// Capture, so this mutex guards both sides; it is mutable so the const readers can take it.
struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {

// With one rotated file, spdlog keeps the current file plus one earlier file, each rotated at
// 40000 bytes.
constexpr std::size_t kRotateBytes = 40000;
constexpr std::size_t kRotatedFiles = 1;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  // Reached only for a value outside the enum's members; such a line is written at info.
  return spdlog::level::info;
}

// One logger per target, all sharing the same sinks; the sink list only grows (the file sink is added once).
class Registry {
 public:
  Registry() {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
    sinks_.push_back(std::move(out));
  }

  bool add_file(const std::filesystem::path& path) {
    try {
      auto file =
          std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path.string(), kRotateBytes, kRotatedFiles);
      file->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v");
      std::lock_guard held(mutex_);
      sinks_.push_back(std::move(file));
      // Loggers built so far hold the old sink list; dropping them makes logger() rebuild each
      // target over the list that now includes the file.
      loggers_.clear();
      return true;
    } catch (const spdlog::spdlog_ex&) {
      return false;
    }
  }

  std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    std::lock_guard held(mutex_);
    // Looked up by name in a linear scan; the first call for a target creates its logger over the
    // current sinks.
    for (auto& logger : loggers_) {
      if (logger->name() == target) return logger;
    }
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sinks_.begin(), sinks_.end());
    logger->set_level(spdlog::level::info);
    // Lines at warn and above are flushed as they are written; info lines wait for the sinks' own
    // flushing or for flush().
    logger->flush_on(spdlog::level::warn);
    loggers_.push_back(logger);
    return logger;
  }

  void flush() {
    std::lock_guard held(mutex_);
    for (auto& sink : sinks_) sink->flush();
  }

  void add_capture(Capture::Impl* capture) {
    std::lock_guard held(capture_mutex_);
    captures_.push_back(capture);
  }
  void remove_capture(Capture::Impl* capture) {
    std::lock_guard held(capture_mutex_);
    std::erase(captures_, capture);
  }
  void capture(Level level, std::string_view target, std::string_view message) {
    std::lock_guard held(capture_mutex_);
    // Every live Capture gets the line, so nested captures each see it. capture_mutex_ is taken
    // before each Impl's mutex, and records() takes only the latter, so the two locks are never
    // taken in the opposite order.
    for (auto* capture : captures_) {
      std::lock_guard inner(capture->mutex);
      capture->records.push_back(Record{level, std::string(target), std::string(message)});
    }
  }

 private:
  std::mutex mutex_;
  std::vector<spdlog::sink_ptr> sinks_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
  std::mutex capture_mutex_;
  std::vector<Capture::Impl*> captures_;
};

Registry& registry() {
  static Registry* instance = new Registry();  // outlives every static that may log while being destroyed
  return *instance;
}

}  // namespace

bool init(const std::filesystem::path& folder, std::string_view file_stem) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return registry().add_file(folder / (std::string(file_stem) + ".log"));
}

bool enabled(Level level) {
  // The enum is declared trace, debug, info, warn, error, so this keeps info, warn and error and
  // drops trace and debug.
  return level >= Level::info;
}

namespace {

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Messages carry texts from the service, the web UI and the user: one written line per message, whatever
  // they hold, so that none can forge a line of its own.
  const std::string line = escape_controls(message);
  // Captures record the escaped text, the same text the sinks receive, and only for lines that
  // passed enabled().
  registry().capture(level, target, line);
  registry().logger(target)->log(to_spdlog(level), "{}", line);
}

void flush() {
  registry().flush();
}

Capture::Capture() : impl_(new Impl) {
  registry().add_capture(impl_);
}

Capture::~Capture() {
  // The Impl is unregistered before it is deleted, under the Registry's capture lock, so a write
  // on another thread never appends to a freed Impl.
  registry().remove_capture(impl_);
  delete impl_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard held(impl_->mutex);
  return impl_->records;
}

std::vector<std::string> Capture::messages(std::string_view target) const {
  std::vector<std::string> out;
  // records() copies under the lock, so the filtering runs on a snapshot without holding it.
  for (auto& record : records()) {
    if (record.target == target) out.push_back(record.message);
  }
  return out;
}

std::vector<std::string> Capture::messages(Level level, std::string_view target) const {
  std::vector<std::string> out;
  for (auto& record : records()) {
    if (record.level == level && record.target == target) out.push_back(record.message);
  }
  return out;
}

bool Capture::contains(Level level, std::string_view target, std::string_view message) const {
  auto all = records();
  return std::any_of(all.begin(), all.end(), [&](const Record& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

void Capture::clear() {
  std::lock_guard held(impl_->mutex);
  impl_->records.clear();
}

}  // namespace quorvel::log
