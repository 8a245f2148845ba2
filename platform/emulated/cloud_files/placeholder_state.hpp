#pragma once

// How the emulation keeps a placeholder on a real file: one user.* extended attribute, the state's text, a NUL
// and the file identity as given. The state holds the inode it was written for (a copy of the file carries
// the attribute to another inode and is then a plain file), the pin state, the in-sync stamp (size and
// modification time at the moment the emulation last marked it in sync, so any later outside write shows)
// and the byte ranges whose data is here. One short attribute stays inside the file's inode on the usual
// Linux file systems, where two spilled into a block of their own for every placeholder.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cloud_files.hpp"
#include "platform/error.hpp"

namespace quorvel::platform::emulated {

inline constexpr const char* kPlaceholderAttribute = "user.quorvel.cf";

struct PlaceholderState {
  uint64_t inode = 0;
  CfPinState pin = CfPinState::unspecified;
  bool stamped = false;
  int64_t stamp_size = 0;
  int64_t stamp_mtime_ns = 0;
  // Sorted, merged, non-empty [start, end) ranges.
  std::vector<std::pair<int64_t, int64_t>> fetched;

  bool operator==(const PlaceholderState&) const = default;
};

std::string encode_state(const PlaceholderState& state);
// None for anything not written by encode_state.
std::optional<PlaceholderState> parse_state(std::string_view text);

// Adds [start, end) to the ranges, merging neighbours.
void add_range(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t start, int64_t end);
// The first byte of [start, end) not covered by the ranges, or none when all of it is.
std::optional<int64_t> first_missing(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t start,
                                     int64_t end);

// A placeholder as found on disk.
struct Placeholder {
  struct stat st {};
  PlaceholderState state;
  std::string identity;

  bool is_dir() const { return S_ISDIR(st.st_mode); }
  bool in_sync() const;
  bool hydrated() const;
};

int64_t mtime_ns(const struct stat& st);

// None for a missing item, a plain one, or one whose state was written for another inode.
std::optional<Placeholder> read_placeholder(const std::filesystem::path& item);
// The state an item acts on: its own, or for one that inherits, its folder's, up through the placeholders.
CfPinState acting_pin(const std::filesystem::path& item, CfPinState own);
// Writes the state for the item's current inode with the identity (empty: none); `stamp` marks it in sync
// as it stands now.
std::expected<void, PlatformError> write_placeholder(const std::filesystem::path& item, PlaceholderState state,
                                                     std::string_view identity, bool stamp);
// The same for the item open as `fd` (a file, or a folder opened as one), without looking its path up again.
std::expected<void, PlatformError> write_placeholder_at(int fd, PlaceholderState state, std::string_view identity,
                                                        bool stamp);

PlatformError errno_error(std::string_view what, int error);

}  // namespace quorvel::platform::emulated
