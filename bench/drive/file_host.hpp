#pragma once

// A Drive folder of real files for the population benchmark: folders are folders, a placeholder is a sparse
// file of its logical size (or a folder) whose identity and in-sync fingerprint (size and modification time)
// sit in one "user." extended attribute, so every stat costs what the emulated Windows host's costs: one
// stat and one attribute read. It refuses paths that leave the folder and never replaces an item on rename,
// but it does not refuse siblings that differ only in letter case; the benchmark makes none.

#include <filesystem>

#include "src/drive/engine/host.hpp"

namespace quorvel::bench {

class FileDriveHost final : public drive::DriveHost {
 public:
  // `root` must exist; move_out puts items in `outside`.
  FileDriveHost(std::filesystem::path root, std::filesystem::path outside);

  std::filesystem::path abs_path(std::string_view rel) override;
  std::optional<drive::LocalMeta> stat(std::string_view rel) override;
  std::vector<std::string> list_dir(std::string_view rel) override;
  drive::HostResult create_folder(std::string_view rel) override;
  drive::HostResult create_placeholder(std::string_view rel, const drive::PlaceholderRecord& record) override;
  drive::HostResult update_placeholder(std::string_view rel, const drive::PlaceholderRecord& record,
                                       bool drop_data) override;
  drive::HostResult convert_to_placeholder(std::string_view rel,
                                           const drive::PlaceholderRecord& record) override;
  drive::HostResult rename(std::string_view from, std::string_view to) override;
  drive::HostResult remove(std::string_view rel) override;
  std::expected<std::filesystem::path, std::string> move_out(std::string_view rel) override;

 private:
  std::expected<std::filesystem::path, std::string> checked(std::string_view rel) const;

  std::filesystem::path root_;
  std::filesystem::path outside_;
};

// What the host writes to make a file placeholder, for the benchmark's plain-system-call limit: a sparse
// file of `size` bytes with its modification time and identity attribute. Answers errno's text on failure.
drive::HostResult file_host_make_file(const std::filesystem::path& path,
                                      const drive::PlaceholderRecord& record);
// The same for a folder placeholder.
drive::HostResult file_host_make_folder(const std::filesystem::path& path,
                                        const drive::PlaceholderRecord& record);

}  // namespace quorvel::bench
