/*
 * Runs the benchmark's Drive host on a real directory tree. Each member first passes its relative
 * path through checked, which turns it into a path under the root or refuses it. A placeholder is
 * made by creating the item, setting its modification time, and then writing one attribute that
 * holds the identity line and a size:mtime fingerprint taken from fstat after the time is set.
 * stat reads that attribute back and reports the item in sync only while the file's current size
 * and time still match the fingerprint. The two free functions share stamp with the class, so both
 * write placeholders the same way.
 */
#include "file_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "src/drive/engine/names.hpp"

namespace quorvel::bench {

namespace {

// The "user." namespace is the one unprivileged processes may write on Linux.
constexpr const char* kAttribute = "user.quorvel.placeholder";

// Must run right after the failing call, before anything else can overwrite errno.
std::string errno_text() {
  return std::strerror(errno);
}

drive::HostResult failed() {
  return std::unexpected(errno_text());
}

// Truncates to whole milliseconds, e.g. 12 s and 345,678,901 ns give 12,345. stamp and stat use
// this same rounding, so a fingerprint written by one compares equal in the other.
int64_t mtime_ms_of(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// "{identity}\n{size}:{mtime ms}": the fingerprint the item had when it was last in sync.
std::string attribute_of(const drive::PlaceholderRecord& record, int64_t size, int64_t mtime_ms) {
  // E.g. a 10-byte file at 1500 ms gets its identity, a newline, then "10:1500".
  return fmt::format("{}\n{}:{}", drive::drive_identity(record.table_id, record.node_id), size, mtime_ms);
}

// Stamps an open item with the record's time and the attribute that makes it a placeholder in sync.
drive::HostResult stamp(int fd, const drive::PlaceholderRecord& record) {
  // The access time is left as it is (UTIME_OMIT). The modification time is split from
  // milliseconds, e.g. 1500 becomes 1 s and 500,000,000 ns.
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {record.mtime_ms / 1000, (record.mtime_ms % 1000) * 1'000'000}};
  if (::futimens(fd, times) != 0) return failed();
  // The fingerprint is read back with fstat instead of taken from the record, so it holds the time
  // the filesystem actually stored and matches what stat later sees.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed();
  // Folders count as size 0, as stat reports them.
  const std::string value = attribute_of(record, S_ISDIR(st.st_mode) ? 0 : st.st_size, mtime_ms_of(st));
  // Flags 0 creates the attribute or replaces an existing one.
  if (::fsetxattr(fd, kAttribute, value.data(), value.size(), 0) != 0) return failed();
  return {};
}

drive::HostResult stamp_path(const std::filesystem::path& path, const drive::PlaceholderRecord& record,
                             bool folder) {
  // A directory can't be opened for writing, so folders are opened read-only with O_DIRECTORY.
  const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return failed();
  // The descriptor is closed whether or not stamping succeeded.
  auto done = stamp(fd, record);
  ::close(fd);
  return done;
}

}  // namespace

drive::HostResult file_host_make_file(const std::filesystem::path& path,
                                      const drive::PlaceholderRecord& record) {
  // O_EXCL fails with EEXIST if anything is already at the path, so nothing is overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return failed();
  drive::HostResult done;
  // Extending the empty file writes no data, so the file is sparse at record.size. It is stamped
  // only if this succeeded.
  if (::ftruncate(fd, record.size) != 0) done = failed();
  if (done) done = stamp(fd, record);
  ::close(fd);
  return done;
}

drive::HostResult file_host_make_folder(const std::filesystem::path& path,
                                        const drive::PlaceholderRecord& record) {
  // mkdir fails if the folder exists. On success the folder is reopened by path to be stamped.
  if (::mkdir(path.c_str(), 0755) != 0) return failed();
  return stamp_path(path, record, true);
}

FileDriveHost::FileDriveHost(std::filesystem::path root, std::filesystem::path outside)
    : root_(std::move(root)), outside_(std::move(outside)) {}

// An empty rel means the root itself. A leading slash, or any segment that is empty, "." or "..",
// is refused, e.g. "a//b", "../x" and "a/".
std::expected<std::filesystem::path, std::string> FileDriveHost::checked(std::string_view rel) const {
  if (rel.empty()) return root_;
  if (rel.front() == '/') return std::unexpected(fmt::format("{} leaves the Drive folder", rel));
  // The loop runs while start <= size, so a trailing slash yields a final empty segment: for "a/",
  // after "a" start is 2 and the segment from 2 to 2 is empty.
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view segment = rel.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..")
      return std::unexpected(fmt::format("{} leaves the Drive folder", rel));
    start = end + 1;
  }
  return root_ / rel;
}

std::filesystem::path FileDriveHost::abs_path(std::string_view rel) {
  return root_ / rel;
}

std::optional<drive::LocalMeta> FileDriveHost::stat(std::string_view rel) {
  auto path = checked(rel);
  if (!path) return std::nullopt;
  struct stat st {};
  // lstat reports a symbolic link itself, not its target.
  if (::lstat(path->c_str(), &st) != 0) return std::nullopt;
  drive::LocalMeta meta;
  meta.is_dir = S_ISDIR(st.st_mode);
  meta.size = meta.is_dir ? 0 : st.st_size;
  meta.mtime_ms = mtime_ms_of(st);
  char value[512];
  // Reads into 512 bytes. If the value is longer, lgetxattr fails and the item reads as not a
  // placeholder.
  const ssize_t length = ::lgetxattr(path->c_str(), kAttribute, value, sizeof value);
  // Any non-empty attribute marks a placeholder. The identity is the text before the first
  // newline, or the whole text if there is none. in_sync keeps its default unless the text after
  // the newline equals the current "size:mtime".
  if (length > 0) {
    std::string_view text(value, static_cast<std::size_t>(length));
    const std::size_t newline = text.find('\n');
    meta.is_placeholder = true;
    meta.identity = std::string(text.substr(0, newline));
    if (newline != std::string_view::npos)
      meta.in_sync = text.substr(newline + 1) == fmt::format("{}:{}", meta.size, meta.mtime_ms);
  }
  return meta;
}

std::vector<std::string> FileDriveHost::list_dir(std::string_view rel) {
  std::vector<std::string> names;
  auto path = checked(rel);
  if (!path) return names;
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return names;
  // Names come in the order readdir gives them, unsorted. "." and ".." are dropped.
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

drive::HostResult FileDriveHost::create_folder(std::string_view rel) {
  auto path = checked(rel);
  if (!path) return std::unexpected(path.error());
  // A plain folder with no attribute, so stat reports it as not a placeholder.
  if (::mkdir(path->c_str(), 0755) != 0) return failed();
  return {};
}

drive::HostResult FileDriveHost::create_placeholder(std::string_view rel,
                                                    const drive::PlaceholderRecord& record) {
  auto path = checked(rel);
  if (!path) return std::unexpected(path.error());
  return record.is_dir ? file_host_make_folder(*path, record) : file_host_make_file(*path, record);
}

drive::HostResult FileDriveHost::update_placeholder(std::string_view rel,
                                                    const drive::PlaceholderRecord& record, bool drop_data) {
  // A missing item is created as a placeholder. An existing item without the attribute is refused,
  // so its data is never truncated.
  auto meta = stat(rel);
  if (!meta) return create_placeholder(rel, record);
  if (!meta->is_placeholder) return std::unexpected(fmt::format("{} is not a placeholder", rel));
  // The path is not rechecked here: stat returns nothing for a refused path, and
  // create_placeholder refuses it again.
  const std::filesystem::path path = root_ / rel;
  if (meta->is_dir) return stamp_path(path, record, true);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed();
  drive::HostResult done;
  // Truncating to 0 first discards the stored content. Extending to record.size then leaves a
  // sparse file. Without drop_data, only the length changes.
  if (drop_data && ::ftruncate(fd, 0) != 0) done = failed();
  if (done && ::ftruncate(fd, record.size) != 0) done = failed();
  // Restamping writes a fresh fingerprint for the new size and time.
  if (done) done = stamp(fd, record);
  ::close(fd);
  return done;
}

drive::HostResult FileDriveHost::convert_to_placeholder(std::string_view rel,
                                                        const drive::PlaceholderRecord& record) {
  auto path = checked(rel);
  if (!path) return std::unexpected(path.error());
  // Stamps the item in place, leaving its contents as they are.
  return stamp_path(*path, record, std::filesystem::is_directory(*path));
}

drive::HostResult FileDriveHost::rename(std::string_view from, std::string_view to) {
  auto source = checked(from);
  auto target = checked(to);
  if (!source) return std::unexpected(source.error());
  if (!target) return std::unexpected(target.error());
  // RENAME_NOREPLACE makes the call fail with EEXIST instead of replacing an existing target.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0)
    return failed();
  return {};
}

drive::HostResult FileDriveHost::remove(std::string_view rel) {
  auto path = checked(rel);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // Deletes a folder with everything in it. A missing path is not an error.
  std::filesystem::remove_all(*path, error);
  if (error) return std::unexpected(error.message());
  return {};
}

std::expected<std::filesystem::path, std::string> FileDriveHost::move_out(std::string_view rel) {
  auto path = checked(rel);
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // If `outside` can't be made, the rename below reports the failure.
  std::filesystem::create_directories(outside_, error);
  // Only the final name is kept, so "a/b/x.txt" lands at outside/x.txt, and a second item of the
  // same name fails instead of replacing the first.
  const std::filesystem::path to = outside_ / path->filename();
  if (::renameat2(AT_FDCWD, path->c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(errno_text());
  return to;
}

}  // namespace quorvel::bench
