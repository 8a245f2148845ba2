#pragma once

// Writing a file the user chose without touching it before all of it is in: the bytes go to a new temporary
// file in the same folder, which is renamed over the chosen path only once it is whole and flushed. Until
// then an earlier file at that path stays as it was, and a replacement that is dropped removes its temporary
// file.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace quorvel::files {

class FileReplacement {
 public:
  // Creates the temporary file (a new name of its own, never an existing file).
  static std::expected<FileReplacement, std::error_code> begin(const std::filesystem::path& target);

  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  std::expected<void, std::error_code> write(std::string_view piece);
  // Flushes and closes the temporary file and renames it over the target. On failure the temporary file is
  // removed.
  std::expected<void, std::error_code> commit();

 private:
  FileReplacement(std::filesystem::path target, std::filesystem::path temporary, std::FILE* file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(file) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  bool done_ = false;
};

// The whole of `bytes` as the file at `target`, the same way.
std::expected<void, std::error_code> files_write_replacing(const std::filesystem::path& target,
                                                           std::string_view bytes);

}  // namespace quorvel::files
