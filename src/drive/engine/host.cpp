/*
 * Gives DriveHost its default byte reads and batch placeholder creation, plus helpers built on
 * them. The digest reads through read_range in kDigestReadBytes steps, so an implementation that
 * overrides read_range also changes what the digest reads. The batch call makes each placeholder
 * through create_placeholder in turn.
 */
#include "src/drive/engine/host.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {

std::expected<std::string, std::string> DriveHost::read_range(std::string_view rel, int64_t offset,
                                                              int64_t length) {
  if (offset < 0 || length < 0) return std::unexpected(std::string("a negative range"));
  std::ifstream file(abs_path(rel), std::ios::binary);
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  file.seekg(offset);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  file.read(bytes.data(), length);
  if (file.bad()) return std::unexpected(std::string("read failed"));
  // A short read at the file's end sets eof and fail but not bad, so it is no error here: the
  // string shrinks to the bytes read.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

std::expected<std::string, std::string> drive_read_sha256_hex(DriveHost& host, std::string_view rel,
                                                              std::stop_token stop) {
  base::Sha256 digest;
  for (int64_t offset = 0;; offset += kDigestReadBytes) {
    if (stop.stop_requested()) return std::unexpected(std::string("the read was stopped"));
    auto bytes = host.read_range(rel, offset, kDigestReadBytes);
    if (!bytes) return std::unexpected(bytes.error());
    // Only an empty read ends the loop, so a file of exactly 1 MiB takes two reads: 1 MiB, then
    // nothing.
    if (bytes->empty()) break;
    digest.update(*bytes);
  }
  return base::hex_lower(digest.finish());
}

bool drive_holds_only_service_data(const LocalMeta& meta, std::string_view identity) {
  // An absent identity never equals `identity`, so a placeholder without one never matches.
  return !meta.is_dir && meta.is_placeholder && !meta.data_here && meta.identity == identity;
}

std::vector<HostResult> DriveHost::create_placeholders(std::string_view folder,
                                                       std::span<const NewPlaceholder> items) {
  std::vector<HostResult> results;
  results.reserve(items.size());
  for (const NewPlaceholder& item : items)
    results.push_back(create_placeholder(drive_path_join(folder, item.name), item.record));
  return results;
}

}  // namespace quorvel::drive
