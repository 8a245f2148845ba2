/*
 * Implements FileReplacement. begin creates a temporary file beside the target under a fresh name,
 * write appends to it, and commit flushes, fsyncs and closes it, then renames it over the target.
 * A replacement that is never committed, or whose commit fails, has its temporary removed by
 * discard, which the destructor also calls. done_ records that nothing is left to clean up.
 */
#include "src/files/replace_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/crypto.hpp"
#include "base/encoding.hpp"

namespace quorvel::files {

namespace {

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

}  // namespace

std::expected<FileReplacement, std::error_code> FileReplacement::begin(const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    // The name carries 16 hex characters from 8 random bytes. The "x" in "wbx" makes fopen fail
    // with EEXIST rather than open an existing file, so a clash retries with a new name, up to 4
    // attempts in all.
    auto temporary = target.parent_path() / (".quorvel-" + base::hex_lower(base::random_bytes(8)) + ".part");
    std::FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (file) return FileReplacement(target, std::move(temporary), file);
    if (errno != EEXIST || attempt == 3) return std::unexpected(last_error());
  }
}

// The moved-from object is left with no FILE and done_ set to true, so its destructor removes
// nothing.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::exchange(other.file_, nullptr)),
      done_(std::exchange(other.done_, true)) {}

FileReplacement::~FileReplacement() {
  discard();
}

void FileReplacement::discard() {
  if (done_) return;
  done_ = true;
  // The file is closed before removal, so the remove call is not made on an open file.
  if (file_) std::fclose(std::exchange(file_, nullptr));
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
}

std::expected<void, std::error_code> FileReplacement::write(std::string_view piece) {
  if (piece.empty()) return {};
  if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> FileReplacement::commit() {
  std::error_code failed;
  // fsync makes the bytes durable before the rename exposes them. Only the first error is kept,
  // and the file is closed whether or not flushing failed.
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) failed = last_error();
  if (std::fclose(std::exchange(file_, nullptr)) != 0 && !failed) failed = last_error();
  // The rename is attempted only when flush, fsync and close all succeeded.
  if (!failed) std::filesystem::rename(temporary_, target_, failed);
  if (failed) {
    discard();
    return std::unexpected(failed);
  }
  done_ = true;
  return {};
}

std::expected<void, std::error_code> files_write_replacing(const std::filesystem::path& target,
                                                           std::string_view bytes) {
  // When write fails, the replacement's destructor removes the temporary file and the target is
  // left untouched.
  auto file = FileReplacement::begin(target);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace quorvel::files
